#pragma once
// What the application's environment gets on a system that lacks something every desktop
// normally has, so that the application still starts on the runtime alone:
//  - no ALSA configuration (/usr/share/alsa/alsa.conf): the runtime's copy in lib/alsa;
//  - no OpenGL (GLX) driver: Qt without GLX and the screens drawn in software.
// Values the user has set are kept.
#include <filesystem>

#include "child_process.h"

namespace parlomi::launcher {

struct SystemFacts {
    bool has_alsa_config = true;
    bool has_glx_driver = true;
};

// The facts of the running system.
SystemFacts probe_system();

void add_system_fallbacks(Environment& env, const SystemFacts& facts,
                          const std::filesystem::path& lib_folder);

}  // namespace parlomi::launcher

#include "system_fallbacks.h"

#include <system_error>

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

void set_unless_present(Environment& env, const std::string& name, const std::string& value) {
    env.emplace(name, value);  // keeps an existing value
}

bool has_glx_vendor_library() {
    // The GL dispatch library in the runtime forwards to a vendor library (Mesa's, or a GPU
    // driver's) that only the system can bring.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("libGLX_", 0) == 0 && name.find(".so") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

SystemFacts probe_system() {
    std::error_code ec;
    return SystemFacts{fs::exists("/usr/share/alsa/alsa.conf", ec), has_glx_vendor_library()};
}

void add_system_fallbacks(Environment& env, const SystemFacts& facts, const fs::path& lib_folder) {
    std::error_code ec;
    const fs::path alsa = lib_folder / "alsa";
    if (!facts.has_alsa_config && fs::exists(alsa / "alsa.conf", ec)) {
        set_unless_present(env, "ALSA_CONFIG_DIR", alsa.string());
        set_unless_present(env, "ALSA_CONFIG_PATH", (alsa / "alsa.conf").string());
    }
    if (!facts.has_glx_driver) {
        set_unless_present(env, "QT_XCB_GL_INTEGRATION", "none");
        set_unless_present(env, "QT_QUICK_BACKEND", "software");
    }
}

}  // namespace parlomi::launcher

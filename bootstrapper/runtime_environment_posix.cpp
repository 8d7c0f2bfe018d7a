/*
 * Prepares the environment on Linux, where variable names are matched exactly.
 */
#include "runtime_environment.h"

#include "system_fallbacks.h"

namespace parlomi::launcher {

void put_runtime_first(Environment& env, const std::filesystem::path& lib_folder) {
    const std::string lib = lib_folder.string();
    auto it = env.find("LD_LIBRARY_PATH");
    // No colon is added to an empty value: the loader takes an empty entry as the current
    // directory.
    env["LD_LIBRARY_PATH"] = (it == env.end() || it->second.empty()) ? lib : lib + ":" + it->second;
    add_system_fallbacks(env, probe_system(), lib_folder);
}

void set_variable(Environment& env, const std::string& name, const std::string& value) {
    env[name] = value;
}

}  // namespace parlomi::launcher

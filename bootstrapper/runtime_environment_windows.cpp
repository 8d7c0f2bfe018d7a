#include <algorithm>
#include <cctype>

#include "path_text.h"
#include "runtime_environment.h"

namespace parlomi::launcher {
namespace {

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

Environment::iterator find_variable(Environment& env, const std::string& name) {
    return std::find_if(env.begin(), env.end(),
                        [&name](const auto& entry) { return same_name(entry.first, name); });
}

}  // namespace

void put_runtime_first(Environment& env, const std::filesystem::path& lib_folder) {
    // Windows looks for a program's DLLs in its own folder, the system folders, then PATH: the
    // application in runtime\app finds Qt's and the compiler's DLLs in runtime\lib this way.
    const std::string lib = path_text(lib_folder.lexically_normal().make_preferred());
    auto it = find_variable(env, "PATH");
    if (it == env.end()) {
        env["PATH"] = lib;
    } else {
        it->second = it->second.empty() ? lib : lib + ";" + it->second;
    }
}

void set_variable(Environment& env, const std::string& name, const std::string& value) {
    auto it = find_variable(env, name);
    if (it == env.end()) {
        env[name] = value;
    } else {
        it->second = value;
    }
}

}  // namespace parlomi::launcher

/*
 * Tests whether a shared library loads with all its symbols bound, then releases it; a failure
 * returns the loader's own message.
 */
#include "library_probe.h"

#include <dlfcn.h>

namespace parlomi::platform {

bool library_loads(const std::filesystem::path& file, std::string& error) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "?";
        return false;
    }
    dlclose(handle);
    return true;
}

}  // namespace parlomi::platform

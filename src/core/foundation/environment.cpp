#include "environment.h"

#include <cstdlib>

#ifdef _WIN32
#include "path_text.h"
#endif

namespace parlomi {

bool set_environment_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The wide call keeps text outside the ANSI code page; it updates the system's copy of the
    // environment too, which child processes inherit.
    return _wputenv_s(utf16_from_utf8(name).c_str(), utf16_from_utf8(value).c_str()) == 0;
#else
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

}  // namespace parlomi

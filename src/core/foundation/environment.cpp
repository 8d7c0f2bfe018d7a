#include "environment.h"

#include <cstdlib>

namespace parlomi {

bool set_environment_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    return _putenv_s(name.c_str(), value.c_str()) == 0;
#else
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
#endif
}

}  // namespace parlomi

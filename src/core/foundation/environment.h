#pragma once
// Setting a variable of the process environment, the same way on every system.

#include <string>

namespace parlomi {

// Sets (or replaces) `name` in this process's environment; name and value are UTF-8. Returns
// false when the system refuses.
bool set_environment_variable(const std::string& name, const std::string& value);

}  // namespace parlomi

#pragma once
// The launcher's console: one line to standard output, flushed, when the process has one.
// Write failures are ignored; they never stop the setup.
#include <string_view>

namespace parlomi::launcher {

void log(std::string_view msg);

}  // namespace parlomi::launcher

#pragma once

#include <string>
#include <string_view>

namespace parlomi {

// The display form of a hotkey string: "ctrl+alt+f9" -> "Ctrl + Alt + F9"; empty -> "None".
std::string format_hotkey(std::string_view sequence);

}  // namespace parlomi

#pragma once
// What stands in the way of delivering text to other windows, in words for the user: the user
// refused the desktop's request to let Parlomi send keys. Set by the facility that met it,
// cleared when a later request is allowed; the application shows it and keeps the text.

#include <string>

namespace parlomi::platform {

// Empty when nothing stands in the way. Any thread.
std::string text_delivery_obstacle();

// Sets it (empty: clears it). Any thread.
void set_text_delivery_obstacle(std::string obstacle);

}  // namespace parlomi::platform

#pragma once
// The dark frame and blurred system backdrop behind a window, with the older acrylic accent
// where the system does not know the backdrop attribute. Nothing is reported: only the
// backdrop attribute's result is looked at, to choose the fallback.

#include "native_types.h"
#include "window_api.h"

namespace parlomi::native {

void apply_backdrop(const WindowApi& api, Handle hwnd, bool dark);

// Layered style, acrylic accent policy, and the frame extended over the whole window.
void apply_legacy_acrylic(const WindowApi& api, Handle hwnd);

}  // namespace parlomi::native

// Without an X11 session every facility fails at once with a text that says why.

#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace parlomi::platform {
namespace {

// One row of the test: the two display variables to set and the text expected after the purpose
// and ": " in the error.
struct Environment {
    const char* display;  // nullptr: unset
    const char* wayland_display;
    std::string reason;
};

struct Facility {
    std::string purpose;
    std::function<void()> use;
};

TEST(NoX11Session, EveryFacilityNamesTheReason) {
    // An empty DISPLAY counts as unset, so the third row expects the same text as the first. The
    // last row has a display name but no server behind it, so its reason comes from the attempt to
    // open it.
    const Environment environments[] = {
        {nullptr, "wayland-0",
         "this is a Wayland session without X11 access (WAYLAND_DISPLAY is set, DISPLAY is "
         "not)"},
        {nullptr, nullptr, "DISPLAY is not set"},
        {"", "wayland-1",
         "this is a Wayland session without X11 access (WAYLAND_DISPLAY is set, DISPLAY is "
         "not)"},
        {":4711", nullptr, "cannot open X display ':4711'"},
    };
    const Facility facilities[] = {
        {"global hotkeys need an X11 session",
         [] { keyboard_hook().register_hotkey("f8", [] {}); }},
        {"typing and pasting need an X11 session",
         [] { make_key_synthesizer()->type_text("abc", {}); }},
        {"typing and pasting need an X11 session",
         [] { make_key_synthesizer()->send_combination("ctrl+v"); }},
        {"the clipboard needs an X11 session", [] { make_native_clipboard()->set_text("abc"); }},
    };
    for (const auto& env : environments) {
        if (env.display != nullptr) {
            setenv("DISPLAY", env.display, 1);
        } else {
            // Variables outlive a row: without this, the second row would still see "wayland-0"
            // from the first and get the Wayland text.
            unsetenv("DISPLAY");
        }
        if (env.wayland_display != nullptr) {
            setenv("WAYLAND_DISPLAY", env.wayland_display, 1);
        } else {
            unsetenv("WAYLAND_DISPLAY");
        }
        for (const auto& facility : facilities) {
            try {
                facility.use();
                // Records the failure without leaving the test, so the remaining facilities and
                // rows still run.
                ADD_FAILURE() << facility.purpose << " worked without a display";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), facility.purpose + ": " + env.reason);
            }
        }
    }
}

TEST(NoX11Session, BadHotkeyNamesFailBeforeTheSessionIsNeeded) {
    // The session is unusable here on purpose. If the hook looked for a display before parsing the
    // name, the error would give the Wayland reason and the comparison below would fail.
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    try {
        keyboard_hook().register_hotkey("ctrl+foo", [] {});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "unknown key name 'foo' in hotkey 'ctrl+foo'");
    }
}

}  // namespace
}  // namespace parlomi::platform

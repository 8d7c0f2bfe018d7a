/*
 * Opens X connections and turns Xlib's error callback into exceptions thrown where the caller asks
 * for them. One process-wide handler files the first error of each registered display under a
 * mutex, and check() and discard_errors() sync with the server before taking that entry out. The
 * constructor installs the handler, then opens and registers its display.
 */
#include "x11_connection.h"

#include "platform_error.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace parlomi::platform::x11 {
namespace {

// The first error of each of our connections; other connections' errors go to the handler that
// was installed before ours (in a Qt process, Qt's).
std::mutex errors_mutex;
std::map<Display*, XErrorEvent> first_errors;
std::set<Display*> our_displays;
XErrorHandler previous_handler = nullptr;

int error_handler(Display* display, XErrorEvent* event) {
    {
        // The lock ends before the previous handler is called, so foreign code never runs while
        // errors_mutex is held.
        std::lock_guard lock(errors_mutex);
        if (our_displays.count(display) != 0) {
            // emplace keeps an existing entry, so follow-on errors do not replace the first one.
            first_errors.emplace(display, *event);
            return 0;
        }
    }
    return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void install_error_handler() {
    // A second installation would store error_handler as its own predecessor, and foreign errors
    // would then recurse without end.
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        previous_handler = XSetErrorHandler(error_handler);
    });
}

std::string describe(Display* display, const XErrorEvent& event) {
    char text[256] = {};
    XGetErrorText(display, event.error_code, text, sizeof text);
    return std::string(text) + " (request " + std::to_string(event.request_code) + "." +
           std::to_string(event.minor_code) + ")";
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

Connection::Connection(std::string_view purpose) {
    const std::string display_name = env("DISPLAY");
    if (display_name.empty()) {
        if (!env("WAYLAND_DISPLAY").empty()) {
            throw Error(std::string(purpose) +
                        ": this is a Wayland session without X11 access (WAYLAND_DISPLAY is "
                        "set, DISPLAY is not)");
        }
        throw Error(std::string(purpose) + ": DISPLAY is not set");
    }
    install_error_handler();
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) {
        throw Error(std::string(purpose) + ": cannot open X display '" + display_name + "'");
    }
    std::lock_guard lock(errors_mutex);
    our_displays.insert(display_);
}

Connection::~Connection() {
    XCloseDisplay(display_);
    std::lock_guard lock(errors_mutex);
    our_displays.erase(display_);
    first_errors.erase(display_);
}

void Connection::check(std::string_view what) {
    // Errors arrive asynchronously; this round trip runs the handler for them. It must precede the
    // lock, because the handler takes the same non-recursive mutex.
    XSync(display_, False);
    XErrorEvent event{};
    {
        std::lock_guard lock(errors_mutex);
        const auto it = first_errors.find(display_);
        if (it == first_errors.end()) {
            return;
        }
        event = it->second;
        first_errors.erase(it);
    }
    throw Error(std::string(what) + ": X error " + describe(display_, event));
}

void Connection::discard_errors() {
    XSync(display_, False);
    std::lock_guard lock(errors_mutex);
    first_errors.erase(display_);
}

}  // namespace parlomi::platform::x11

#pragma once
// What the setup steps report through: the setup window, or nothing when the launcher starts
// the application directly. Every operation may be called from any thread; a window posts the
// change to its own thread and returns at once.
#include <string>

namespace parlomi::launcher {

class ProgressReporter {
  public:
    virtual ~ProgressReporter() = default;
    // Shows `text` in the status line (the caller writes the console line).
    virtual void set_status(const std::string& text) = 0;
    virtual void set_detail(const std::string& text) = 0;
    virtual void set_progress(int value) = 0;  // 0..100
    // A modal error box over the window.
    virtual void show_error(const std::string& title, const std::string& message) = 0;
    // Ends the window's event loop, and with it the launcher.
    virtual void quit() = 0;
};

}  // namespace parlomi::launcher

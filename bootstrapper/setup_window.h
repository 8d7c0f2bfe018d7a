#pragma once
// The setup window, a Tk window built through Tk's C API. It lives on the thread that created
// it; the other operations post their change to that thread's event loop and return at once.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "progress_reporter.h"

struct Tcl_Interp;

namespace parlomi::launcher {

class SetupWindow : public ProgressReporter {
  public:
    // Builds and centres the window; `icon` is set when the file exists. Throws
    // std::runtime_error when Tk cannot start (no display, for one).
    explicit SetupWindow(const std::optional<std::filesystem::path>& icon);
    ~SetupWindow() override;
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    void set_status(const std::string& text) override;
    void set_detail(const std::string& text) override;
    void set_progress(int value) override;
    void show_error(const std::string& title, const std::string& message) override;
    void quit() override;

    // Runs the event loop until quit() or the window is closed; true when it was closed.
    bool run();

  private:
    struct Posted;
    static int run_posted(void* event, int flags);
    void post(std::function<void()> work);
    void eval_words(std::initializer_list<std::string> words);
    void on_close();

    Tcl_Interp* interp_ = nullptr;
    void* thread_ = nullptr;  // Tcl_ThreadId of the window's thread
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool done_ = false;
    bool closed_ = false;
};

// A modal error box on its own, for the times when no setup window exists. Writes the text to
// standard error as well when no box can be shown.
void show_message_box(const std::string& title, const std::string& message);

}  // namespace parlomi::launcher

/*
 * Runs a small Tk window whose widgets are touched only on the thread that built it. The reporting
 * methods wrap their change in a function, put it in a queue under the mutex and wake the window's
 * thread with a Tcl event; run() dispatches that event to run_posted, which drains the queue.
 * `done_` and `closed_` need no lock because only that thread uses them. The constructor and run()
 * must therefore be called on the same thread.
 */
#include "setup_window.h"

#include <tcl.h>
#include <tk.h>

#include <stdexcept>
#include <vector>

#include "path_text.h"
#include "tk_start.h"

namespace parlomi::launcher {
namespace {

// The window's look: size, colours, fonts and spacing.
constexpr const char* kBuildScript = R"tcl(
wm title . "Parlomi Setup"
wm geometry . 500x220
wm resizable . 0 0
. configure -background #1a1a2e
update idletasks
set x [expr {([winfo screenwidth .] - 500) / 2}]
set y [expr {([winfo screenheight .] - 220) / 2}]
wm geometry . +$x+$y
)tcl";

// Reads the variable parlomi_title, which must be set before this script runs.
constexpr const char* kWidgetScript = R"tcl(
label .title_label -text $parlomi_title -font {{Segoe UI} 18 bold} \
    -foreground #00f2ff -background #1a1a2e
pack .title_label -pady {20 10}
label .status_label -text "Initializing..." -font {{Segoe UI} 11} \
    -foreground #ffffff -background #1a1a2e
pack .status_label -pady 5
ttk::style theme use clam
ttk::style configure Custom.Horizontal.TProgressbar -background #00f2ff \
    -lightcolor #00f2ff -darkcolor #00f2ff -troughcolor #0d0d10 -borderwidth 0
ttk::progressbar .progress -orient horizontal -length 400 -mode determinate \
    -maximum 100 -value 0 -style Custom.Horizontal.TProgressbar
pack .progress -pady 15
label .detail_label -text "" -font {{Segoe UI} 9} -foreground #888888 -background #1a1a2e
pack .detail_label -pady 5
)tcl";

// No pictograph before it: Tk draws text with the fonts fontconfig offers, and few desktops have
// one with a microphone (it showed as a missing-glyph box).
constexpr const char* kTitle = "Parlomi Setup";

}  // namespace

// The event handed to Tcl. It carries no work itself, only the window whose queue is to be
// drained.
struct SetupWindow::Posted {
    Tcl_Event header;  // first: Tcl frees the event through it
    SetupWindow* window;
};

SetupWindow::SetupWindow(const std::optional<std::filesystem::path>& icon) {
    std::string error;
    interp_ = start_tk(error);
    if (interp_ == nullptr) {
        throw std::runtime_error(error);
    }
    // Remembered so that post() can address this thread from any other.
    thread_ = Tcl_GetCurrentThread();
    // On a screen of 1920 by 1080 the script places the window at +710+430.
    if (Tcl_Eval(interp_, kBuildScript) != TCL_OK) {
        throw std::runtime_error(Tcl_GetStringResult(interp_));
    }
    if (icon) {
        // Any failure here (a missing file, a format Tk cannot read) is ignored.
        Tcl_SetVar(interp_, "parlomi_icon", path_text(*icon).c_str(), TCL_GLOBAL_ONLY);
        Tcl_Eval(interp_,
                 "if {[file exists $parlomi_icon]} {catch {wm iconphoto . -default "
                 "[image create photo -file $parlomi_icon]}}");
    }
    Tcl_SetVar(interp_, "parlomi_title", kTitle, TCL_GLOBAL_ONLY);
    if (Tcl_Eval(interp_, kWidgetScript) != TCL_OK) {
        throw std::runtime_error(Tcl_GetStringResult(interp_));
    }
    Tcl_CreateObjCommand(
        interp_, "parlomi_on_close",
        [](ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) -> int {
            static_cast<SetupWindow*>(data)->on_close();
            return TCL_OK;
        },
        this, nullptr);
    // Replaces Tk's default of destroying the window at once: on_close only sets flags, and run()
    // destroys it after its loop ends.
    Tcl_Eval(interp_, "wm protocol . WM_DELETE_WINDOW parlomi_on_close");
}

SetupWindow::~SetupWindow() {
    if (interp_ != nullptr) {
        Tcl_DeleteInterp(interp_);
    }
}

// Runs one Tcl command from ready-made words. Nothing is parsed as script, so spaces, brackets or
// dollar signs in a message stay plain text. After quit() or a close it does nothing, so late
// updates are dropped.
void SetupWindow::eval_words(std::initializer_list<std::string> words) {
    if (done_) {
        return;
    }
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
        Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
        // Tcl_EvalObjv needs the caller to hold a reference to each word during the call.
        Tcl_IncrRefCount(o);
        objs.push_back(o);
    }
    Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objs) {
        Tcl_DecrRefCount(o);
    }
}

int SetupWindow::run_posted(void* event, int /*flags*/) {
    SetupWindow* self = static_cast<Posted*>(event)->window;
    for (;;) {
        std::function<void()> work;
        {
            // The lock covers only the queue and is released before the work runs. Work that opens
            // a message box can re-enter this function on the same thread, which would deadlock on
            // a held mutex.
            std::lock_guard lock(self->mutex_);
            if (self->queue_.empty()) {
                break;
            }
            work = std::move(self->queue_.front());
            self->queue_.pop_front();
        }
        work();  // may run a nested event loop (a message box), which drains further work
    }
    // Tells Tcl that the event is handled and can be freed. If three changes were posted, the
    // first event may run all three, and the other two find the queue empty.
    return 1;
}

void SetupWindow::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Tcl frees the event after handling it, so the memory has to come from Tcl's allocator.
    auto* event = static_cast<Posted*>(static_cast<void*>(Tcl_Alloc(sizeof(Posted))));
    event->header.proc = [](Tcl_Event* e, int flags) { return run_posted(e, flags); };
    event->header.nextPtr = nullptr;
    event->window = this;
    auto thread = static_cast<Tcl_ThreadId>(thread_);
    Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
    // Wakes the window's thread if it is waiting for events; queueing alone does not.
    Tcl_ThreadAlert(thread);
}

void SetupWindow::set_status(const std::string& text) {
    post([this, text] { eval_words({".status_label", "configure", "-text", text}); });
}

void SetupWindow::set_detail(const std::string& text) {
    post([this, text] { eval_words({".detail_label", "configure", "-text", text}); });
}

void SetupWindow::set_progress(int value) {
    post([this, value] {
        eval_words({".progress", "configure", "-value", std::to_string(value)});
    });
}

void SetupWindow::show_error(const std::string& title, const std::string& message) {
    post([this, title, message] {
        eval_words({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", title, "-message",
                    message});
    });
}

void SetupWindow::quit() {
    // Posted like the rest, so changes queued earlier, an error box included, are still carried
    // out first.
    post([this] { done_ = true; });
}

void SetupWindow::on_close() {
    closed_ = true;
    done_ = true;
}

bool SetupWindow::run() {
    while (!done_ && Tk_GetNumMainWindows() > 0) {
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    if (Tk_GetNumMainWindows() > 0) {
        Tcl_Eval(interp_, "destroy .");
    }
    return closed_;
}

}  // namespace parlomi::launcher

/*
 * Makes a text the X11 clipboard and goes on serving it to other applications. set_text stores the
 * text as pending, raises requested_ and wakes the thread over a pipe; the thread obtains a server
 * timestamp, claims the selection with it, publishes the pending text and releases the waiting
 * caller through done_. From then on it replies to requests for the selection. Once started, the
 * thread alone uses the X connection until stop() has joined it; the flags, counters and texts are
 * guarded by mutex_.
 */
#include "x11_clipboard.h"

#include "platform_error.h"
#include "utf8.h"
#include "x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace parlomi::platform::x11 {
namespace {

constexpr std::chrono::seconds kOwnershipTimeout{3};

// The owner of the CLIPBOARD selection: one per process, with its own connection and thread,
// started by the first use and kept for the life of the process.
class SelectionOwner {
  public:
    static SelectionOwner& instance() {
        static SelectionOwner owner;
        return owner;
    }

    ~SelectionOwner() { stop(); }

    void set_text(std::string text) {
        const std::u32string chars = decode_utf8(text);
        std::unique_lock lock(mutex_);
        // Must come before the length test, as max_bytes_ is known only once the connection is
        // open.
        if (!running_) {
            start_locked();
        }
        if (text.size() > max_bytes_) {
            throw Error("the text is too long for the X clipboard (" + std::to_string(text.size()) +
                        " bytes)");
        }
        pending_text_ = std::move(text);
        pending_latin1_.clear();
        // Latin-1 holds the code points below 0x100 as single bytes: U+00E9 becomes the byte E9,
        // while U+20AC does not fit and becomes '?'.
        for (char32_t cp : chars) {
            pending_latin1_ += cp < 0x100 ? static_cast<char>(cp) : '?';
        }
        // Suppose a second call comes while the thread serves ticket 1: requested_ rises to 2 and
        // the pending text is replaced. The claim then publishes the newer text and sets answered_
        // to 1, which releases the first caller; as 2 > 1, another round follows and releases the
        // second.
        const std::uint64_t ticket = ++requested_;
        wake();
        if (!done_.wait_for(lock, kOwnershipTimeout, [&] { return answered_ >= ticket; })) {
            throw Error("the clipboard did not become ours within 3 s");
        }
        if (!answer_error_.empty()) {
            throw Error(answer_error_);
        }
    }

  private:
    SelectionOwner() = default;

    // Opens the connection and the owner window, and starts the thread. Called with the lock.
    void start_locked() {
        auto connection = std::make_unique<Connection>("the clipboard needs an X11 session");
        Display* d = connection->display();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        // Without this mask the change of clock_ would bring no PropertyNotify, and no claim would
        // be made.
        XSelectInput(d, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_ = XInternAtom(d, "TARGETS", False);
        timestamp_ = XInternAtom(d, "TIMESTAMP", False);
        utf8_ = XInternAtom(d, "UTF8_STRING", False);
        text_ = XInternAtom(d, "TEXT", False);
        mime_utf8_ = XInternAtom(d, "text/plain;charset=utf-8", False);
        clock_ = XInternAtom(d, "PARLOMI_CLOCK", False);
        // Request sizes are in units of 4 bytes, and the extended limit is 0 where the server
        // lacks it. A text is sent in one XChangeProperty, so it must fit one request: 65535 units
        // give 262140 - 1024 = 261116 bytes, the rest being left for the request's own fields.
        const long units =
            XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        max_bytes_ = static_cast<std::size_t>(units) * 4 - 1024;
        connection->check("cannot create the clipboard's window");
        if (pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            throw Error("cannot create the clipboard's wake-up pipe");
        }
        connection_ = std::move(connection);
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }

    // The thread sees stop_ either before it sleeps or after the byte wakes it. The pipe and the
    // connection go only after the join, since the thread uses both.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            if (running_) {
                wake();
            }
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        close_pipe();
        connection_.reset();
    }

    void wake() {
        const char byte = 0;
        // The result can be ignored for a full pipe: the write does not block, and the unread
        // bytes wake the thread anyway.
        [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
    }

    void close_pipe() {
        for (int& fd : wake_) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }

    void run() {
        Display* d = connection_->display();
        while (true) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            {
                std::lock_guard lock(mutex_);
                if (stop_) {
                    return;
                }
                // One claim at a time: while a timestamp is awaited, newer requests only raise
                // requested_ and are taken up after take_ownership clears the flag.
                if (requested_ > taken_ && !awaiting_time_) {
                    // A server timestamp for the ownership request: the time of a property
                    // change on our own window.
                    taken_ = requested_;
                    awaiting_time_ = true;
                    XChangeProperty(d, window_, clock_, XA_STRING, 8, PropModeReplace, nullptr, 0);
                    XFlush(d);
                }
            }
            std::array<pollfd, 2> fds{{{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}}};
            // Xlib may have read events into its own queue during earlier calls; the socket would
            // then look idle and poll would sleep on them.
            if (XPending(d) == 0) {
                poll(fds.data(), fds.size(), -1);
            }
            char buffer[16];
            while (read(wake_[0], buffer, sizeof buffer) > 0) {
            }
        }
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case PropertyNotify:
                if (event.xproperty.window == window_ && event.xproperty.atom == clock_) {
                    take_ownership(event.xproperty.time);
                }
                break;
            case SelectionRequest:
                answer(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard_) {
                    std::lock_guard lock(mutex_);
                    owned_ = false;  // another application took the clipboard
                }
                break;
            default:
                break;
        }
    }

    void take_ownership(Time time) {
        Display* d = connection_->display();
        // The server ignores a claim whose time is older than the selection's last change, so the
        // owner is asked for to learn the outcome.
        XSetSelectionOwner(d, clipboard_, window_, time);
        const bool ours = XGetSelectionOwner(d, clipboard_) == window_;
        std::lock_guard lock(mutex_);
        awaiting_time_ = false;
        answer_error_.clear();
        // Published only on success: after a refusal the earlier text and its time stay as they
        // were. The caller is released in both cases and reads answer_error_.
        if (ours) {
            text_utf8_ = pending_text_;
            text_latin1_ = pending_latin1_;
            owned_since_ = time;
            owned_ = true;
        } else {
            answer_error_ = "another application kept the clipboard";
        }
        answered_ = taken_;
        done_.notify_all();
    }

    void answer(const XSelectionRequestEvent& request) {
        Display* d = connection_->display();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None tells the requestor that it was refused; this stands unless a branch below has
        // stored the data.
        reply.property = None;
        // Obsolete clients leave the property empty and mean the target's name.
        const Atom property = request.property != None ? request.property : request.target;
        std::string utf8;
        std::string latin1;
        bool owned = false;
        Time since = CurrentTime;
        {
            // Copied so that the X calls below run without the lock and do not hold up a set_text.
            std::lock_guard lock(mutex_);
            owned = owned_;
            utf8 = text_utf8_;
            latin1 = text_latin1_;
            since = owned_since_;
        }
        // A request dated before our claim concerns the previous owner and is refused; CurrentTime
        // stands for now and passes.
        if (owned && request.selection == clipboard_ &&
            (request.time == CurrentTime || request.time >= since)) {
            if (request.target == targets_) {
                const std::array<Atom, 6> offered{targets_,   timestamp_, utf8_,
                                                  mime_utf8_, XA_STRING,  text_};
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
                reply.property = property;
            } else if (request.target == timestamp_) {
                // Xlib takes 32-bit property data as an array of long, even where long has 64
                // bits.
                const long time = static_cast<long>(since);
                XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&time), 1);
                reply.property = property;
            } else if (request.target == utf8_ || request.target == mime_utf8_ ||
                       request.target == text_) {
                // TEXT leaves the encoding to the owner, so the type names the one used.
                const Atom type = request.target == text_ ? utf8_ : request.target;
                XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(utf8.data()),
                                static_cast<int>(utf8.size()));
                reply.property = property;
            } else if (request.target == XA_STRING) {
                XChangeProperty(d, request.requestor, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(latin1.data()),
                                static_cast<int>(latin1.size()));
                reply.property = property;
            }
        }
        XEvent out{};
        out.xselection = reply;
        XSendEvent(d, request.requestor, False, NoEventMask, &out);
        // A requestor that vanished meanwhile makes these fail; that is its business.
        connection_->discard_errors();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::thread thread_;
    std::unique_ptr<Connection> connection_;
    std::array<int, 2> wake_{-1, -1};
    Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, utf8_ = 0, text_ = 0, mime_utf8_ = 0,
         clock_ = 0;
    std::size_t max_bytes_ = 0;

    // Guarded by mutex_.
    bool running_ = false;
    bool stop_ = false;
    bool owned_ = false;
    bool awaiting_time_ = false;
    std::uint64_t requested_ = 0;  // set_text calls so far
    std::uint64_t taken_ = 0;      // the last of them the thread has started to serve
    std::uint64_t answered_ = 0;   // the last of them answered
    std::string answer_error_;
    std::string pending_text_, pending_latin1_;
    std::string text_utf8_, text_latin1_;
    Time owned_since_ = CurrentTime;
};

}  // namespace

// Blocks until the claim is answered, for up to 3 s, and throws Error when it fails.
void X11Clipboard::set_text(std::string_view text) {
    SelectionOwner::instance().set_text(std::string(text));
}

}  // namespace parlomi::platform::x11

/*
 * Starts a child program joined to the test by two pipes and mirrors its state from the lines it
 * prints. A reader thread parses each line, updates the fields under one mutex and signals a
 * condition variable; the test's thread takes copies of those fields or waits for a predicate over
 * them. The constructor waits for the window to be announced before focusing it. Commands travel
 * the other way, over the child's standard input, and are confirmed by a line in its output.
 */
#pragma once
// The test's target window: runs parlomi_test_textbox, gives it the keyboard focus and follows
// what it reports (keys pressed, its text). Waits poll with a deadline; `pump` lets a Qt test
// keep its own event loop running meanwhile (a clipboard owner must answer the paste).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef PARLOMI_TEXTBOX_PATH
#error "PARLOMI_TEXTBOX_PATH must name the parlomi_test_textbox executable"
#endif

namespace parlomi::test {

// Runs a shell command; true when it exits with 0.
inline bool shell(const std::string& command) {
    // Zero means the shell ran and the command succeeded; a command that cannot be found gives 127
    // and so false.
    return std::system(command.c_str()) == 0;
}

class TextboxProcess {
  public:
    using Pump = std::function<void()>;
    static constexpr std::chrono::seconds kTimeout{10};

    struct KeyLine {
        unsigned long key = 0;
        unsigned long modifiers = 0;
        bool repeat = false;
    };

    TextboxProcess() {
        int out[2];
        int in[2];
        // Close-on-exec keeps the test's pipe ends out of the programs it starts. Otherwise the
        // textbox would inherit the write end of its own input and never see it close. The copies
        // dup2 makes for the child do not carry the flag, so they survive execl.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            execl(PARLOMI_TEXTBOX_PATH, PARLOMI_TEXTBOX_PATH, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the parent.
            _exit(127);
        }
        // The parent must drop its copy of the write end, or the reader would never see end of
        // file after the child exits.
        close(out[1]);
        close(in[0]);
        from_child_ = out[0];
        to_child_ = in[1];
        reader_ = std::thread([this] { read_lines(); });
        if (!wait_until([this] { return !window_.empty(); })) {
            throw std::runtime_error("the textbox did not show its window");
        }
        focus();
    }

    // The order matters: once the child has been ended and reaped, its end of the pipe closes,
    // read returns 0 and the reader can be joined. Its descriptor is closed only after that, while
    // nobody reads from it.
    ~TextboxProcess() {
        close(to_child_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        reader_.join();
        close(from_child_);
    }

    TextboxProcess(const TextboxProcess&) = delete;
    TextboxProcess& operator=(const TextboxProcess&) = delete;

    // Read without the lock, which relies on READY having been handled before the constructor
    // returned and not coming again.
    const std::string& window() const { return window_; }

    void focus() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            return;  // a Wayland compositor gives a new window the focus itself
        }
        if (!shell("xdotool windowfocus --sync " + window_)) {
            throw std::runtime_error("xdotool could not focus the textbox");
        }
    }

    // Empties the text field and forgets the keys seen so far.
    void clear(const Pump& pump = {}) {
        {
            // Reset before the command is sent, so an earlier confirmation cannot satisfy the wait
            // below.
            std::lock_guard lock(mutex_);
            cleared_ = false;
        }
        const std::string command = "clear\n";
        if (write(to_child_, command.data(), command.size()) < 0) {
            throw std::runtime_error("cannot talk to the textbox");
        }
        if (!wait_until([this] { return cleared_; }, pump)) {
            throw std::runtime_error("the textbox did not clear");
        }
        // The pipe keeps order, so whatever the child printed before CLEARED has been taken by now
        // and is dropped here. Mouse presses are kept.
        std::lock_guard lock(mutex_);
        keys_.clear();
        text_.clear();
    }

    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    std::vector<KeyLine> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

    // Presses of `qt_key` seen since the last clear (auto-repeats counted apart).
    int presses(unsigned long qt_key, bool repeats = false) const {
        int n = 0;
        for (const auto& k : keys()) {
            n += (k.key == qt_key && k.repeat == repeats) ? 1 : 0;
        }
        return n;
    }

    // Waits until the text equals `expected`; true when it did.
    bool wait_for_text(const std::string& expected, const Pump& pump = {},
                       std::chrono::milliseconds timeout = kTimeout) {
        // Reads text_ directly because wait_until already holds mutex_; calling text() would lock
        // it a second time.
        return wait_until([&] { return text_ == expected; }, pump, timeout);
    }

    // Mouse button presses on the window seen since the start, in window coordinates.
    struct Press {
        int x = 0;
        int y = 0;
    };
    // Since clear() does not reset these, take the size before a click and pass it to
    // wait_for_mouse_presses_beyond.
    std::vector<Press> mouse_presses() const {
        std::lock_guard lock(mutex_);
        return mouse_presses_;
    }
    // Waits until more than `count` mouse presses were seen; true when they were.
    bool wait_for_mouse_presses_beyond(std::size_t count, const Pump& pump = {},
                                       std::chrono::milliseconds timeout = kTimeout) {
        return wait_until([&] { return mouse_presses_.size() > count; }, pump, timeout);
    }

    bool wait_for_presses(unsigned long qt_key, int count, bool repeats = false,
                          const Pump& pump = {}) {
        // Counts in place instead of calling presses(), which would lock mutex_ again. More
        // presses than asked for also satisfy the wait.
        return wait_until(
            [&] {
                int n = 0;
                for (const auto& k : keys_) {
                    n += (k.key == qt_key && k.repeat == repeats) ? 1 : 0;
                }
                return n >= count;
            },
            pump);
    }

  private:
    // Evaluates done with mutex_ held, so predicates must use the fields and not the locking
    // accessors. It gives up at the deadline, or early once the child's output has ended, since no
    // further line can change the result.
    template <typename Done>
    bool wait_until(Done done, const Pump& pump = {},
                    std::chrono::milliseconds timeout = kTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline || finished_) {
                return done();
            }
            if (pump) {
                // The lock is released while pump runs, so the reader can go on and pump may use
                // the accessors. A signal missed meanwhile costs at most the 2 ms wait, which also
                // keeps the pump going when no lines arrive.
                lock.unlock();
                pump();
                lock.lock();
                changed_.wait_for(lock, std::chrono::milliseconds(2));
            } else {
                changed_.wait_until(lock, deadline);
            }
        }
        return true;
    }

    // A read may end in the middle of a line, so the rest stays in buffer: after "TEXT ab\nKE" the
    // line "TEXT ab" is taken and "KE" waits for the next chunk.
    void read_lines() {
        std::string buffer;
        char chunk[4096];
        while (true) {
            const ssize_t n = read(from_child_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                take(buffer.substr(0, end));
                buffer.erase(0, end + 1);
            }
        }
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    void take(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (line.rfind("READY ", 0) == 0) {
            window_ = line.substr(6);
        } else if (line.rfind("TEXT ", 0) == 0) {
            text_ = unescape(line.substr(5));
        } else if (line.rfind("KEY ", 0) == 0) {
            KeyLine key;
            char repeat = '0';
            // The first two numbers are hexadecimal: "KEY 41 0 1" gives key 65, no modifiers and a
            // repeat. A line without all three values is ignored.
            if (std::sscanf(line.c_str(), "KEY %lx %lx %c", &key.key, &key.modifiers, &repeat) ==
                3) {
                key.repeat = repeat == '1';
                keys_.push_back(key);
            }
        } else if (line.rfind("PRESS ", 0) == 0) {
            Press press;
            if (std::sscanf(line.c_str(), "PRESS %d %d", &press.x, &press.y) == 2) {
                mouse_presses_.push_back(press);
            }
        } else if (line == "CLEARED") {
            cleared_ = true;
        }
        changed_.notify_all();
    }

    // Undoes the escaping that lets text with line breaks travel as one line. Each backslash is
    // consumed with the character after it, so an escaped backslash followed by n stays a
    // backslash and an n; a lone one at the end is kept.
    static std::string unescape(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                const char next = text[++i];
                out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    pid_t pid_ = -1;
    int from_child_ = -1;
    int to_child_ = -1;
    std::thread reader_;
    // Guards the fields below, which the reader thread writes and the test's thread reads.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string window_;
    std::string text_;
    std::vector<KeyLine> keys_;
    std::vector<Press> mouse_presses_;
    bool cleared_ = false;
    bool finished_ = false;
};

}  // namespace parlomi::test

#pragma once
// The test harness's virtual microphone (a private PulseAudio server whose source "vmic" plays
// back whatever is sent to the sink "vmic_sink") and the sound server behind it.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace parlomi::test {

// Empty when the virtual microphone can be used; otherwise why not.
std::string virtual_microphone_problem();

// Skips the test where the machine cannot run it; fails it in CI, which must run it.
#define PARLOMI_REQUIRE_VIRTUAL_MICROPHONE()                                       \
    do {                                                                           \
        const std::string problem = ::parlomi::test::virtual_microphone_problem(); \
        if (!problem.empty()) {                                                    \
            if (std::getenv("CI") != nullptr) {                                    \
                FAIL() << problem;                                                 \
            }                                                                      \
            GTEST_SKIP() << problem;                                               \
        }                                                                          \
    } while (false)

// Starts `command` under /bin/sh; returns its process id.
pid_t spawn_shell(const std::string& command);
// Waits up to `timeout` for the process to end; true with its exit status 0.
bool wait_for_success(pid_t pid, std::chrono::duration<double> timeout);

// Starts playing espeak-ng's rendering of `text` into the virtual microphone, in real time.
pid_t start_speaking(const std::string& text);

// The sound server's process id, or 0 when unknown.
pid_t sound_server_pid();
// Starts a fresh sound server like the harness does (after the old one was killed), and
// waits until it answers.
bool restart_sound_server();

// A second microphone plugged into the running sound server: a sink "<name>_sink" and its
// remapped monitor, the source `name` described as `description`; unplugged when it goes.
class ExtraMicrophone {
  public:
    ExtraMicrophone(const std::string& name, const std::string& description);
    ~ExtraMicrophone() { unplug(); }
    ExtraMicrophone(const ExtraMicrophone&) = delete;
    ExtraMicrophone& operator=(const ExtraMicrophone&) = delete;

    bool plugged() const { return !modules_.empty(); }
    void unplug();
    // Starts playing espeak-ng's rendering of `text` into it, in real time.
    pid_t speak(const std::string& text) const;

  private:
    std::string name_;
    std::string modules_;  // the module indices, unloaded in reverse order
};

// Runs `command` under /bin/sh; its standard output.
std::string shell_output(const std::string& command);

// Polls `done` every 10 ms until it holds or `timeout` passes; returns its last answer.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::duration<double> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

double seconds_now();

}  // namespace parlomi::test

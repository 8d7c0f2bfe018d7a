#include "mic_listener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>

namespace parlomi::test {
namespace {

constexpr float kLoud = 0.1f;  // as MicFeeder::find_loud
// A 1 kHz tone dips below kLoud for a sample or two at each zero crossing: the input is quiet
// after 4 ms without a loud sample.
constexpr int kQuietSamples = 64;

}  // namespace

MicListener::MicListener() {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execlp("parec", "parec", "--raw", "--format=float32le", "--rate=16000", "--channels=1",
                 "--device=vmic", "--latency-msec=10", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    if (pid < 0) {
        ::close(pipe_ends[0]);
        return;
    }
    recorder_ = pid;
    input_ = pipe_ends[0];
    thread_ = std::thread([this] { run(); });
}

MicListener::~MicListener() {
    stopping_.store(true);
    if (recorder_ > 0) {
        ::kill(recorder_, SIGTERM);  // its output ends, and with it the reading thread
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (recorder_ > 0) {
        ::waitpid(recorder_, nullptr, 0);
        ::close(input_);
    }
}

void MicListener::run() {
    std::array<unsigned char, 4096> bytes{};
    std::size_t held = 0;  // bytes of an incomplete sample carried to the next read
    int quiet_run = kQuietSamples;
    while (!stopping_.load()) {
        const ssize_t got = ::read(input_, bytes.data() + held, bytes.size() - held);
        if (got <= 0) {
            return;
        }
        held += static_cast<std::size_t>(got);
        const std::size_t samples = held / sizeof(float);
        for (std::size_t i = 0; i < samples; ++i) {
            float sample = 0.0f;
            std::memcpy(&sample, bytes.data() + i * sizeof(float), sizeof(float));
            if (std::fabs(sample) > kLoud) {
                quiet_run = 0;
                quiet_.store(false);
                loud_samples_.fetch_add(1);
            } else if (quiet_run < kQuietSamples && ++quiet_run == kQuietSamples) {
                quiet_.store(true);
            }
        }
        const std::size_t used = samples * sizeof(float);
        std::memmove(bytes.data(), bytes.data() + used, held - used);
        held -= used;
    }
}

bool MicListener::wait_until_heard(std::uint64_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // quiet_ is read after the count: a loud sample counted before it set quiet_ false.
    while (loud_samples_.load() < count || !quiet_.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace parlomi::test

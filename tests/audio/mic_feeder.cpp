/*
 * Plays a continuous stream of 10 ms chunks into a pacat process and finds the markers again in
 * recorded samples. One thread writes all the audio; callers raise a request counter and poll the
 * thread's answers, all held in atomics. write_marker() publishes a length and a request, and
 * run() picks it up at a chunk boundary, notes the time and counts the marker as done. The search
 * functions are static and need no player: they compare sample magnitudes with one threshold.
 */
#include "mic_feeder.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>

namespace parlomi::test {
namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lies between the noise peak of 0.001 and the marker peak of 0.5.
constexpr float kLoud = 0.1f;
constexpr std::size_t kChunk = MicFeeder::kSampleRate / 100;  // 10 ms

}  // namespace

MicFeeder::MicFeeder() {
    player_ = ::popen(
        "exec pacat --raw --format=float32le --rate=16000 --channels=1 --device=vmic_sink "
        "--latency-msec=10 2>/dev/null",
        "w");
    if (player_ == nullptr) {
        return;
    }
    // A small pipe: the writer blocks as soon as the player holds a few blocks, so what is
    // written now plays now.
    ::fcntl(::fileno(player_), F_SETPIPE_SZ, 4096);
    std::setvbuf(player_, nullptr, _IONBF, 0);
    thread_ = std::thread([this] { run(); });
}

MicFeeder::~MicFeeder() {
    // The thread must be joined before the pipe is closed, because run() writes to player_ until
    // it sees the flag.
    stopping_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    if (player_ != nullptr) {
        ::pclose(player_);
    }
}

void MicFeeder::run() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-kNoiseAmplitude, kNoiseAmplitude);
    std::vector<float> chunk(kChunk);
    std::int64_t marker_position = 0;
    std::int64_t marker_left = 0;
    std::uint64_t served = 0;
    while (!stopping_.load()) {
        if (marker_left == 0 && markers_requested_.load() > served) {
            marker_left = marker_samples_.load();
            marker_position = 0;
            marker_written_at_.store(steady_seconds());
        }
        // Remembered before the loop, which may count marker_left down to 0: a 400-sample marker
        // ends in the middle of its third chunk, and noise fills the rest.
        const bool in_marker = marker_left > 0;
        for (float& sample : chunk) {
            if (marker_left > 0) {
                sample = kMarkerAmplitude *
                         static_cast<float>(
                             std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(marker_position++) /
                                      kSampleRate));
                --marker_left;
            } else {
                sample = noise(random);
            }
        }
        if (in_marker && marker_left == 0) {
            markers_written_.store(++served);
        }
        if (std::fwrite(chunk.data(), sizeof(float), chunk.size(), player_) != chunk.size()) {
            return;
        }
        samples_written_.fetch_add(chunk.size());
    }
}

double MicFeeder::write_marker(double seconds) {
    // Stored before the counter is raised, so the thread finds the new length when it sees the
    // request.
    marker_samples_.store(static_cast<std::int64_t>(seconds * kSampleRate));
    const std::uint64_t wanted = markers_requested_.fetch_add(1) + 1;
    while (markers_written_.load() < wanted && !stopping_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return marker_written_at_.load();
}

void MicFeeder::wait_written(double seconds) {
    const std::uint64_t target =
        samples_written_.load() + static_cast<std::uint64_t>(seconds * kSampleRate);
    while (samples_written_.load() < target && !stopping_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::int64_t MicFeeder::find_loud(const std::vector<float>& samples, std::int64_t from) {
    for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(from, 0)); i < samples.size();
         ++i) {
        if (std::fabs(samples[i]) > kLoud) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

std::int64_t MicFeeder::last_loud_stretch(const std::vector<float>& samples) {
    auto i = static_cast<std::int64_t>(samples.size()) - 1;
    while (i >= 0 && std::fabs(samples[static_cast<std::size_t>(i)]) <= kLoud) {
        --i;
    }
    if (i < 0) {
        return -1;
    }
    std::int64_t start = i;
    // 16 samples, one period of the 1 kHz tone. The gap is measured from the earliest loud sample
    // found so far: loud samples at 100, 110 and 140 give 140, while 100, 110 and 120 give 100.
    const std::int64_t gap = kSampleRate / 1000;
    for (std::int64_t j = i; j >= 0 && start - j <= gap; --j) {
        if (std::fabs(samples[static_cast<std::size_t>(j)]) > kLoud) {
            start = j;
        }
    }
    return start;
}

// Counts less than a marker's full length, since the tone's samples at its zero crossings fall
// below the threshold: 14 of the 16 in a period are loud as written.
std::size_t MicFeeder::count_loud(const std::vector<float>& samples) {
    std::size_t n = 0;
    for (float s : samples) {
        n += std::fabs(s) > kLoud ? 1 : 0;
    }
    return n;
}

}  // namespace parlomi::test

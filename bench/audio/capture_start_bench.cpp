// Audio lost at the start and at the end of a recording, on a real PortAudio stream from the
// test harness's virtual microphone, which this program feeds all the time with a quiet noise
// (as a real microphone always delivers something).
//
// Each round starts a recording, writes a 100 ms marker tone 100 ms later, writes a second
// marker near the end, stops 150 ms after that second write and finds both markers in the
// recording:
//   lost at start = (marker write - start) - marker position in the recording
//   lost at end   = (stop - second marker write) - recording after the second marker
// Negative at the start: the recording holds audio from before the start (the pre-roll). The
// marker reaches the microphone some 10-20 ms after its write (printed as "feed latency"), which
// lowers the start figure and raises the end figure by that much.
//
// For each keep_microphone_open value a fresh engine (and PortAudio) is made and left idle for
// 2 s, as after a program start; round 1 is the first dictation after that, the others follow
// 1.5 s apart. Also printed: engine construction (PortAudio initialisation), the time
// start_recording() takes and the time stop_recording() takes.
//
// usage: audio_capture_bench [ROUNDS] [MODE...]   (modes: never, minute, always)

#include "audio_engine.h"
#include "config_manager.h"
#include "mic_feeder.h"
#include "temp_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using parlomi::test::MicFeeder;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_until(double t) {
    const double left = t - now();
    if (left > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
    }
}

struct Round {
    double start_call_ms = 0, stop_call_ms = 0;
    double lost_start_ms = 0, lost_end_ms = 0;
    bool found = false;
};

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr double kMarker = 0.1;
constexpr int kRate = MicFeeder::kSampleRate;

Round one_round(parlomi::AudioEngine& engine, MicFeeder& feeder) {
    Round r;
    const double start = now();
    engine.start_recording();
    r.start_call_ms = (now() - start) * 1e3;
    sleep_until(start + 0.1);
    const double first_write = feeder.write_marker(kMarker);
    sleep_until(start + 1.2);
    const double second_write = feeder.write_marker(kMarker);
    sleep_until(second_write + 0.15);
    const double stop = now();
    const std::vector<float> samples = engine.stop_recording();
    r.stop_call_ms = (now() - stop) * 1e3;

    // The first marker's first loud sample, and the start of the loud stretch at the end.
    const std::int64_t first = MicFeeder::find_loud(samples);
    const std::int64_t second = MicFeeder::last_loud_stretch(samples);
    if (first < 0 || second <= first) {
        return r;
    }
    r.found = true;
    r.lost_start_ms = ((first_write - start) - static_cast<double>(first) / kRate) * 1e3;
    r.lost_end_ms =
        ((stop - second_write) - static_cast<double>(samples.size() - second) / kRate) * 1e3;
    return r;
}

// The time from a marker's write to the block that brings it, on a running recording.
double feed_latency_ms(parlomi::AudioEngine& engine, MicFeeder& feeder) {
    std::atomic<double> loud_at{0.0};
    engine.set_visualizer_callback([&](double level) {
        if (level > 0.1 && loud_at.load() == 0.0) {
            loud_at.store(now());
        }
    });
    engine.start_recording();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double written = feeder.write_marker(kMarker);
    while (loud_at.load() == 0.0 && now() - written < 2.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.stop_recording();
    engine.set_visualizer_callback(nullptr);
    return (loud_at.load() - written) * 1e3;
}

std::string list(const std::vector<Round>& rounds, double Round::*field, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < rounds.size(); ++i) {
        out += fmt::format("{}{:.0f}", out.empty() ? "" : " ", rounds[i].*field);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<std::string> modes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) {
            rounds = std::max(2, std::atoi(arg.c_str()));
        } else {
            modes.push_back(arg);
        }
    }
    if (modes.empty()) {
        modes = {"never", "minute", "always"};
    }
    MicFeeder feeder;
    if (!feeder.ok()) {
        fmt::print(stderr, "cannot feed the virtual microphone (needs pacat and the harness)\n");
        return 1;
    }
    feeder.wait_written(2.0);  // the player and the sound server settle

    parlomi::test::TempFolder folder;
    parlomi::ConfigManager store(folder.path());
    store.set("silence_duration", 60.0);
    {
        parlomi::AudioEngine engine(store);
        fmt::print("feed latency (marker write -> its block delivered): {:.0f} ms\n",
                   feed_latency_ms(engine, feeder));
    }
    for (const std::string& mode : modes) {
        store.set("keep_microphone_open", mode == "always"   ? "always"
                                          : mode == "minute" ? "for a minute after a dictation"
                                                             : "never");
        const double made = now();
        auto engine = std::make_unique<parlomi::AudioEngine>(store);
        const double construct_ms = (now() - made) * 1e3;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<Round> results;
        for (int i = 0; i < rounds; ++i) {
            results.push_back(one_round(*engine, feeder));
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        engine.reset();
        std::vector<double> later_start, later_end, later_start_call, later_stop_call;
        for (std::size_t i = 1; i < results.size(); ++i) {
            later_start.push_back(results[i].lost_start_ms);
            later_end.push_back(results[i].lost_end_ms);
            later_start_call.push_back(results[i].start_call_ms);
            later_stop_call.push_back(results[i].stop_call_ms);
        }
        const bool all_found =
            std::all_of(results.begin(), results.end(), [](const Round& r) { return r.found; });
        fmt::print("keep_microphone_open={}  (engine made in {:.0f} ms){}\n", mode, construct_ms,
                   all_found ? "" : "  SOME MARKERS NOT FOUND (their figures are 0)");
        fmt::print(
            "  first dictation: lost at start {:5.0f} ms, at end {:4.0f} ms; "
            "start_recording() {:.0f} ms, stop_recording() {:.0f} ms\n",
            results[0].lost_start_ms, results[0].lost_end_ms, results[0].start_call_ms,
            results[0].stop_call_ms);
        fmt::print(
            "  later (median):  lost at start {:5.0f} ms, at end {:4.0f} ms; "
            "start_recording() {:.0f} ms, stop_recording() {:.0f} ms\n",
            median(later_start), median(later_end), median(later_start_call),
            median(later_stop_call));
        fmt::print("  all rounds: start [{}] end [{}]\n", list(results, &Round::lost_start_ms, 0),
                   list(results, &Round::lost_end_ms, 0));
    }
    return 0;
}

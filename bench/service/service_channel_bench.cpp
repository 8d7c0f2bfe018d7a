// Prints: the time until 50 clients all hold a state message; level messages per second and
// client while recording; the peak memory of the process while one client stops reading during
// a long recording (default 60 s; the first argument overrides it).
#include "whisper_service.h"
#include "ws_test_client.h"

#include <QTcpServer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using parlomi::test::run_until;
using parlomi::test::stalled_client;
using parlomi::test::WsTestClient;

// HotkeyManager needs a hook to be built with. This one drops both handlers, so no key press can
// start or stop a recording, and it hands out the same id each time because unregistering does
// nothing.
class NoHook final : public parlomi::platform::KeyboardHook {
  public:
    RegistrationId register_hotkey(std::string_view, Handler, Handler) override { return 1; }
    void unregister_hotkey(RegistrationId) override {}
};

// Searches for the field name plus its colon at the start of a line. For "VmRSS:   5124 kB" the
// text after the colon goes to stol, which skips the blanks and stops at the unit, giving 5124.
// The result is -1 when the file cannot be read or has no such line.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The limit passed to run_until is one second longer than the span, so the deadline in the
// predicate is what normally ends the wait.
void pump_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    run_until([&] { return Clock::now() >= end; }, span + std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so "abc", "0" and "-5" all end up as 1 second and
    // the sampling loop in part 3 runs at least once.
    const int stall_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    parlomi::test::ensure_app();
    const auto home = std::filesystem::temp_directory_path() / "parlomi-service-bench";
    std::filesystem::create_directories(home);
    parlomi::ConfigManager config(home);
    config.set("silence_duration", 3600.0);

    NoHook hook;
    parlomi::ServiceParts parts;
    parts.audio_engine = std::make_unique<parlomi::AudioEngine>(config);
    // An empty transcript, and below it an inject and a fetch_model that do nothing, keep speech
    // recognition and typing out of the measurements.
    parts.transcribe = [](const std::vector<float>&, const parlomi::CancelFlag&) {
        return parlomi::TranscriptionResult::transcript("");
    };
    parts.hotkey_manager = std::make_unique<parlomi::HotkeyManager>("hotkey", config, hook);
    parts.inject = [](const std::string&) {};
    parts.fetch_model = [](const std::filesystem::path&) {};
    // Listening on port 0 lets the system pick a free port. The number has to be read before
    // close(), after which the server no longer reports it, and the close frees the port for the
    // service.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    // Declared after config and hook, so it is destroyed before them.
    parlomi::WhisperService service(config, std::move(parts), "127.0.0.1", port);
    service.start();

    // 1. State fan-out to 50 clients.
    {
        // The block bounds the life of the clients: they go at its closing brace, which lets the
        // wait for a client count of zero succeed before the next part connects its own.
        std::vector<std::unique_ptr<WsTestClient>> clients;
        for (int i = 0; i < 50; ++i) {
            clients.push_back(std::make_unique<WsTestClient>(port));
        }
        // A message that arrives on connecting must be in before the rounds start, or it could
        // pass for the answer to the first sync_state().
        run_until([&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return !c->messages.empty(); });
        });
        std::vector<double> samples_ms;
        for (int round = 0; round < 20; ++round) {
            for (auto& c : clients) {
                c->messages.clear();
            }
            // The lists are emptied before the clock starts, so a non-empty list means a message
            // of this round, and the sample is the time of the slowest of the 50 clients.
            const auto begin = Clock::now();
            service.sync_state();
            run_until([&] {
                return std::all_of(clients.begin(), clients.end(),
                                   [](const auto& c) { return !c->messages.empty(); });
            });
            samples_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
        // Sorting puts the maximum at the back. With 20 samples, index 10 is the upper of the two
        // middle values.
        std::sort(samples_ms.begin(), samples_ms.end());
        std::printf(
            "state fan-out to 50 clients (in-process clients), 20 rounds: median %.2f ms, "
            "max %.2f ms\n",
            samples_ms[samples_ms.size() / 2], samples_ms.back());
    }
    run_until([&] { return service.client_count() == 0; });

    // 2. Level messages per second and client while recording.
    {
        std::vector<std::unique_ptr<WsTestClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<WsTestClient>(port));
            clients.back()->wait_messages(1);
        }
        service.toggle_recording();
        // Half a second for the recording to get going; what arrived in it is thrown away and does
        // not count towards the rate.
        pump_for(std::chrono::milliseconds(500));
        for (auto& c : clients) {
            c->messages.clear();
        }
        const auto begin = Clock::now();
        pump_for(std::chrono::seconds(5));
        // Divides by the time really spent rather than the nominal 5 s: 150 messages in 5.02 s are
        // 29.9 per second.
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        service.toggle_recording();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            std::printf("client %zu: %.1f amplitude messages/s while recording\n", i,
                        static_cast<double>(clients[i]->parsed("amplitude").size()) / seconds);
        }
    }
    run_until([&] { return service.client_count() == 0; });

    // 3. Peak memory with one stalled client during a long recording.
    {
        // Taken before the stalled client connects, so memory held on its behalf shows up as
        // growth.
        const long rss_before = status_kib("VmRSS");
        const int fd = stalled_client(port);
        WsTestClient reader(port);
        reader.wait_messages(1);
        service.toggle_recording();
        // Sampled once a second, so a shorter spike can be missed. The VmHWM value printed beside
        // it covers the whole life of the process, the 50 clients of part 1 included.
        long peak_rss = rss_before;
        for (int s = 0; s < stall_seconds; ++s) {
            pump_for(std::chrono::seconds(1));
            peak_rss = std::max(peak_rss, status_kib("VmRSS"));
        }
        service.toggle_recording();
        std::printf(
            "one stalled client, %d s of recording: resident memory %ld KiB before, peak "
            "%ld KiB (process high-water mark %ld KiB); the reading client got %zu "
            "amplitude messages\n",
            stall_seconds, rss_before, peak_rss, status_kib("VmHWM"),
            reader.parsed("amplitude").size());
        ::close(fd);
    }
    service.close();
    return 0;
}

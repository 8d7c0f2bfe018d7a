// The settings store shared by many threads, and a process killed in the middle of saving.

#include "config_manager.h"
#include "logging.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace parlomi {
namespace {

namespace fs = std::filesystem;

Json read_json(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return parse_settings(s.str());
}

// One known key per thread, besides the key they all write.
const char* const kOwnKeys[] = {"overlay_offset_x", "overlay_offset_y", "beam_size",
                                "best_of",          "no_repeat_ngram_size", "history_days",
                                "silence_duration", "ui_scale"};

TEST(SettingsConcurrency, ParallelSettersLeaveTheLatestStateOnDisk) {
    test::TempFolder base;
    ConfigManager store(base.path());
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 1; i <= kRounds; ++i) {
                store.set(kOwnKeys[t], i);
                store.set("typing_speed", t * 1000 + i);
                (void)store.get("silence_threshold");
            }
        });
    }
    go = true;
    for (auto& th : threads) {
        th.join();
    }

    const Json on_disk = read_json(base.path() / "settings.json");
    EXPECT_EQ(on_disk, store.data());
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(on_disk[kOwnKeys[t]], kRounds);
    }
}

TEST(SettingsConcurrency, ProcessKilledDuringSaveStormLeavesAValidFile) {
    test::TempFolder base;
    { ConfigManager first(base.path()); }  // a complete file to start from

    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            logging::logger().set_level(spdlog::level::off);
            ConfigManager store(base.path());
            for (long i = 0;; ++i) {
                store.set("typing_speed", i);
                store.set("initial_prompt", std::string(static_cast<size_t>(i % 2000), 'x'));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 7 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const Json on_disk = read_json(base.path() / "settings.json");
        EXPECT_EQ(on_disk.size(), default_settings().size()) << "round " << round;
        EXPECT_TRUE(on_disk["typing_speed"].is_number_integer());
    }

    // What the killed saves left behind goes at the next start. The children began with this
    // process's start time, so their files are aged to stand for a start after a real crash.
    const auto leftovers = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(base.path())) {
            if (entry.path().filename().string().rfind(".settings.json.", 0) == 0) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    for (const fs::path& file : leftovers()) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    { ConfigManager restarted(base.path()); }
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace parlomi

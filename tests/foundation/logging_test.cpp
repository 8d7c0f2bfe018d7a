// The line format of the process log.

#include "log_capture.h"
#include "logging.h"

#include <gtest/gtest.h>

#include <regex>

namespace parlomi {
namespace {

// Logs one line at each level and checks it twice over: as collected by LogCapture and as written
// to standard error. The time differs on every run, so it is matched by pattern while the rest is
// compared exactly.
TEST(Logging, LineFormatAndLevelNames) {
    test::LogCapture capture;
    log_info("Starting Recording...");
    log_warning("Audio status: {}", "input overflow");
    log_error("Failed to inject text: {}", "no display");

    const auto lines = capture.lines();
    // Stops the test on a wrong count, as the indexing below would run past the end.
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - )");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    }
    // The stamp is 23 characters long: 10 for the date, 1 space, 8 for the time, 1 comma and 3 for
    // the milliseconds.
    EXPECT_EQ(lines[0].substr(23), " - INFO - Starting Recording...");
    EXPECT_EQ(lines[1].substr(23), " - WARNING - Audio status: input overflow");
    EXPECT_EQ(lines[2].substr(23), " - ERROR - Failed to inject text: no display");
}

TEST(Logging, StandardErrorCarriesTheSameLine) {
    ::testing::internal::CaptureStderr();
    log_info("hello {}", 42);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // regex_match needs the whole captured text to fit, so a second line or a missing line end
    // fails as well.
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - hello 42\n)")))
        << err;
}

}  // namespace
}  // namespace parlomi

// Noticing a lost input device from the block count and the stream's end.

#include "input_loss_detector.h"

#include <gtest/gtest.h>

namespace parlomi::audio {
namespace {

TEST(InputLossDetector, StreamThatEndsIsReportedOnce) {
    InputLossDetector detector(3.0, 10.0);
    EXPECT_FALSE(detector.check(10.2, 5, false));
    // The block count has grown from 5 to 9 here, yet the ended stream is reported at once,
    // without waiting for the 3.0 s limit.
    const auto loss = detector.check(10.4, 9, true);
    ASSERT_TRUE(loss);
    EXPECT_EQ(*loss,
              "Audio input lost: the input stream ended during the recording. "
              "Keeping the audio recorded so far.");
    EXPECT_FALSE(detector.check(10.6, 9, true));
    EXPECT_FALSE(detector.check(20.0, 9, true));
}

// The new block at 12.95 restarts the 3.0 s limit, which first ran from the start time 10.0. At
// 15.9 only 2.95 s have passed; 15.95 completes 3.0 s, and reaching the limit is enough.
TEST(InputLossDetector, StallCountsFromTheLastNewBlock) {
    InputLossDetector detector(3.0, 10.0);
    EXPECT_FALSE(detector.check(12.9, 0, false)) << "a slow first block is no loss yet";
    EXPECT_FALSE(detector.check(12.95, 1, false));
    EXPECT_FALSE(detector.check(15.9, 1, false));
    const auto loss = detector.check(15.95, 1, false);
    ASSERT_TRUE(loss);
    EXPECT_EQ(*loss,
              "Audio input lost: no audio from the input device for 3.0 s. "
              "Keeping the audio recorded so far.");
    EXPECT_FALSE(detector.check(30.0, 1, false)) << "reported once";
    EXPECT_FALSE(detector.check(31.0, 2, true)) << "reported once, whatever follows";
}

// With no block the limit runs from the start time: 13.0 - 10.0 = 3.0.
TEST(InputLossDetector, NoBlockAtAllIsALoss) {
    InputLossDetector detector(3.0, 10.0);
    EXPECT_TRUE(detector.check(13.0, 0, false));
}

}  // namespace
}  // namespace parlomi::audio

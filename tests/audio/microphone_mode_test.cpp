// Reading keep_microphone_open, and when an idle stream stays open.

#include "microphone_mode.h"

#include <gtest/gtest.h>

namespace parlomi::audio {
namespace {

// The first three values are matched exactly, in these spellings only.
TEST(MicrophoneMode, ReadsTheThreeValuesAndTakesAnythingElseAsNever) {
    EXPECT_EQ(keep_microphone_open_of("never"), KeepMicrophoneOpen::never);
    EXPECT_EQ(keep_microphone_open_of("for a minute after a dictation"),
              KeepMicrophoneOpen::after_dictation);
    EXPECT_EQ(keep_microphone_open_of("always"), KeepMicrophoneOpen::always);
    // One capital letter is enough to miss the match, and a boolean, null or number must fall back
    // to never instead of throwing.
    for (const Json& odd : {Json("Always"), Json(true), Json(nullptr), Json(60)}) {
        EXPECT_EQ(keep_microphone_open_of(odd), KeepMicrophoneOpen::never) << odd.dump();
    }
}

TEST(MicrophoneMode, IdleStreamStaysOpenAsTheSettingSays) {
    struct Case {
        KeepMicrophoneOpen mode;
        std::optional<double> since_stop;
        bool open;
    };
    // The minute is half open: 59.9 seconds still keeps the stream and 60.0 closes it. An empty
    // since_stop closes it under after_dictation, while always holds both with no time and after
    // an hour.
    const Case cases[] = {
        {KeepMicrophoneOpen::never, 0.0, false},
        {KeepMicrophoneOpen::after_dictation, std::nullopt, false},
        {KeepMicrophoneOpen::after_dictation, 0.0, true},
        {KeepMicrophoneOpen::after_dictation, 59.9, true},
        {KeepMicrophoneOpen::after_dictation, 60.0, false},
        {KeepMicrophoneOpen::always, std::nullopt, true},
        {KeepMicrophoneOpen::always, 3600.0, true},
    };
    for (const Case& c : cases) {
        // An empty since_stop prints as -1 in the failure message.
        EXPECT_EQ(keep_idle_stream_open(c.mode, c.since_stop), c.open)
            << static_cast<int>(c.mode) << " " << c.since_stop.value_or(-1.0);
    }
}

}  // namespace
}  // namespace parlomi::audio

#pragma once
// The setting keep_microphone_open: whether the input stream stays open between recordings.
// While it is open, the last moments of input are kept, and a new recording starts with them.

#include "default_settings.h"

#include <optional>

namespace parlomi::audio {

enum class KeepMicrophoneOpen {
    never,            // "never": open for each recording, closed when it stops
    after_dictation,  // "for a minute after a dictation"
    always,           // "always": open from the start of the program
};

// How long "for a minute after a dictation" keeps the stream open after a recording stops.
inline constexpr double kKeepOpenAfterDictationSeconds = 60.0;

// The setting's value; anything unknown counts as "never".
KeepMicrophoneOpen keep_microphone_open_of(const Json& value);

// Whether an idle stream stays open now, `since_stop` seconds after the latest recording
// stopped (none: no recording has stopped yet).
bool keep_idle_stream_open(KeepMicrophoneOpen mode, std::optional<double> since_stop);

}  // namespace parlomi::audio

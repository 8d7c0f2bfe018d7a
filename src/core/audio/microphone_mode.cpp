/*
 * Translates the setting's text into a mode and decides from that mode, and the time since the
 * last stop, whether an idle stream stays open.
 */
#include "microphone_mode.h"

namespace parlomi::audio {

KeepMicrophoneOpen keep_microphone_open_of(const Json& value) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == "always") {
            return KeepMicrophoneOpen::always;
        }
        if (text == "for a minute after a dictation") {
            return KeepMicrophoneOpen::after_dictation;
        }
    }
    return KeepMicrophoneOpen::never;
}

bool keep_idle_stream_open(KeepMicrophoneOpen mode, std::optional<double> since_stop) {
    switch (mode) {
        case KeepMicrophoneOpen::always:
            return true;
        case KeepMicrophoneOpen::after_dictation:
            // False when no recording has stopped yet, and also at exactly 60 s, since the limit
            // itself is excluded.
            return since_stop && *since_stop < kKeepOpenAfterDictationSeconds;
        case KeepMicrophoneOpen::never:
            break;
    }
    return false;
}

}  // namespace parlomi::audio

#pragma once
// The words the dictation cycle shows for its state. Observers compare against these; the
// overlay colours its dot by them and the service sends them to its clients.

namespace parlomi::status_word {

inline constexpr const char* kReady = "Ready";
inline constexpr const char* kRecording = "Recording";
inline constexpr const char* kThinking = "Thinking";
inline constexpr const char* kError = "Error";
inline constexpr const char* kInitializing = "Initializing...";

}  // namespace parlomi::status_word

#pragma once
// What the program knows about its settings keys beyond their defaults: their names, the values
// a screen offers for each, and what a change of each one does while the program runs. Every
// adapter (the desktop shell, the headless service, the screens) takes these from here.

#include <string>
#include <string_view>
#include <vector>

namespace parlomi {

namespace setting {
inline constexpr const char* kHotkey = "hotkey";
inline constexpr const char* kHotkeyTranslate = "hotkey_translate";
inline constexpr const char* kModelSize = "model_size";
inline constexpr const char* kInputDevice = "input_device";
inline constexpr const char* kSaveRecordings = "save_recordings";
inline constexpr const char* kSilenceThreshold = "silence_threshold";
inline constexpr const char* kSilenceDuration = "silence_duration";
inline constexpr const char* kVisualizerStyle = "visualizer_style";
inline constexpr const char* kOpacity = "opacity";
inline constexpr const char* kUiScale = "ui_scale";
inline constexpr const char* kAlwaysOnTop = "always_on_top";
inline constexpr const char* kRunOnStartup = "run_on_startup";
inline constexpr const char* kOverlayPosition = "overlay_position";
inline constexpr const char* kOverlayOffsetX = "overlay_offset_x";
inline constexpr const char* kOverlayOffsetY = "overlay_offset_y";
inline constexpr const char* kInputMethod = "input_method";
inline constexpr const char* kTypingSpeed = "typing_speed";
inline constexpr const char* kLanguage = "language";
inline constexpr const char* kTask = "task";
inline constexpr const char* kComputeDevice = "compute_device";
inline constexpr const char* kComputeType = "compute_type";
inline constexpr const char* kBeamSize = "beam_size";
inline constexpr const char* kBestOf = "best_of";
inline constexpr const char* kVadFilter = "vad_filter";
inline constexpr const char* kNoRepeatNgramSize = "no_repeat_ngram_size";
inline constexpr const char* kConditionOnPreviousText = "condition_on_previous_text";
inline constexpr const char* kInitialPrompt = "initial_prompt";
inline constexpr const char* kLlmEnabled = "llm_enabled";
inline constexpr const char* kLlmMode = "llm_mode";
inline constexpr const char* kLlmModelName = "llm_model_name";
inline constexpr const char* kUnloadModelsAfterUse = "unload_models_after_use";
inline constexpr const char* kKeepMicrophoneOpen = "keep_microphone_open";
inline constexpr const char* kAutoStopAfterSpeechOnly = "auto_stop_after_speech_only";
inline constexpr const char* kKeepHistory = "keep_history";
inline constexpr const char* kHistoryDays = "history_days";
inline constexpr const char* kRecordingMode = "recording_mode";
inline constexpr const char* kRestoreClipboard = "restore_clipboard";
inline constexpr const char* kSoundCues = "sound_cues";
inline constexpr const char* kDictionaryWords = "dictionary_words";
inline constexpr const char* kReplacements = "replacements";
inline constexpr const char* kCancelHotkey = "cancel_hotkey";
inline constexpr const char* kSpaceBetweenDictations = "space_between_dictations";
inline constexpr const char* kModelSpeedResults = "model_speed_results";
}  // namespace setting

// One entry of a fixed list of values: what the store holds and what a screen shows.
struct SettingChoice {
    std::string value;
    std::string label;
};

// The values a screen offers for `key`, in display order; empty for keys without a fixed list.
const std::vector<SettingChoice>& setting_choices(std::string_view key);

// What a change of a key does while the program runs. Keys whose readers take them afresh at
// each use (most of them) need nothing.
enum class SettingEffect {
    None,
    RecordHotkey,     // the record hotkey listener registers the new combination
    TranslateHotkey,  // the translate hotkey listener registers the new combination
    CancelHotkey,     // the cancel hotkey listener, while it listens, takes the new key
    SpeechModel,      // the speech model is loaded again in the background
    LanguageModel,    // the correction model is loaded (again) when correction is on
    OverlayLook,      // the overlay's opacity, style and stay-on-top flag
    OverlayPlace,     // where the overlay sits; a position the user dragged it to is dropped
    RunOnStartup,     // the start with the desktop session is set up or removed
    UiScale,          // the screens' scale
    HistoryRetention, // entries older than the kept days go at once
};

SettingEffect setting_effect(std::string_view key);

}  // namespace parlomi

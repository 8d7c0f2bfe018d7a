/*
 * Answers two questions about a settings key from fixed tables: which values a screen can offer,
 * and what has to happen when the key changes. Each table is built on the first call of its
 * function and stays constant afterwards. The two are independent: a key may stand in one, in both
 * or in neither, and a key that is not found gets an empty list or SettingEffect::None instead of
 * an error.
 */
#include "settings_schema.h"

#include <map>

namespace parlomi {

const std::vector<SettingChoice>& setting_choices(std::string_view key) {
    // std::less<> lets find take the string_view directly, without building a std::string for each
    // lookup. In each pair the first text is the stored value and the second the label, so
    // renaming "small" would leave settings already stored as "small" without a matching choice,
    // while its label can be reworded freely.
    static const std::map<std::string, std::vector<SettingChoice>, std::less<>> lists = {
        {setting::kInputMethod,
         {{"Clipboard Paste", "Clipboard Paste"}, {"Simulate Typing", "Simulate Typing"}}},
        {setting::kModelSize,
         {{"tiny", "Tiny (fastest)"},
          {"base", "Base"},
          {"small", "Small (default)"},
          {"medium", "Medium"},
          {"large-v3-turbo", "Large V3 Turbo (fast, nearly as accurate)"},
          {"large-v3", "Large V3 (most accurate)"},
          {"distil-small.en", "Distil Small (English only)"},
          {"distil-medium.en", "Distil Medium (English only)"},
          {"distil-large-v3", "Distil Large V3 (English only)"}}},
        {setting::kComputeDevice,
         {{"auto", "Automatic"},
          {"cpu", "CPU"},
          {"cuda", "GPU (CUDA)"},
          {"vulkan", "GPU (Vulkan)"}}},
        {setting::kComputeType,
         {{"int8", "int8"},
          {"int8_float16", "int8_float16"},
          {"int8_float32", "int8_float32"},
          {"int8_bfloat16", "int8_bfloat16"},
          {"float16", "float16"},
          {"bfloat16", "bfloat16"},
          {"float32", "float32"},
          {"default", "default"}}},
        {setting::kTask, {{"transcribe", "Transcribe"}, {"translate", "Translate to English"}}},
        {setting::kLlmModelName,
         {{"llama-3.2-1b-instruct", "Llama 3.2 1B Instruct (default)"}}},
        {setting::kLlmMode,
         {{"Grammar", "Grammar (fix mistakes)"}, {"Rewrite", "Rewrite (polish wording)"}}},
        {setting::kVisualizerStyle, {{"line", "Line"}, {"bar", "Bars"}}},
        {setting::kKeepMicrophoneOpen,
         {{"never", "Never"},
          {"for a minute after a dictation", "For a minute after a dictation"},
          {"always", "Always"}}},
        {setting::kRecordingMode,
         {{"toggle", "Toggle (press to start, press to stop)"},
          {"hold", "Hold to talk (records while the key is held)"}}},
        {setting::kOverlayPosition,
         {{"Top Left", "Top Left"},
          {"Top Center", "Top Center"},
          {"Top Right", "Top Right"},
          {"Center Left", "Center Left"},
          {"Center", "Center"},
          {"Center Right", "Center Right"},
          {"Bottom Left", "Bottom Left"},
          {"Bottom Center", "Bottom Center"},
          {"Bottom Right", "Bottom Right"}}},
    };
    // Static like the table, since a reference to it is returned; a local list would be gone by
    // the time the caller reads it.
    static const std::vector<SettingChoice> none;
    const auto it = lists.find(key);
    return it == lists.end() ? none : it->second;
}

// None also covers an unknown or misspelled key, so the result cannot serve to check a key. kTask,
// for example, has choices above but no entry here.
SettingEffect setting_effect(std::string_view key) {
    // Keys can share an effect: changing kModelSize, kComputeDevice and kComputeType together
    // gives SpeechModel three times, once for each key. A key has room for one effect; a second
    // entry for the same key would be dropped, because the map keeps the first.
    static const std::map<std::string, SettingEffect, std::less<>> effects = {
        {setting::kHotkey, SettingEffect::RecordHotkey},
        {setting::kHotkeyTranslate, SettingEffect::TranslateHotkey},
        {setting::kCancelHotkey, SettingEffect::CancelHotkey},
        {setting::kModelSize, SettingEffect::SpeechModel},
        {setting::kComputeDevice, SettingEffect::SpeechModel},
        {setting::kComputeType, SettingEffect::SpeechModel},
        {setting::kLlmEnabled, SettingEffect::LanguageModel},
        {setting::kLlmModelName, SettingEffect::LanguageModel},
        {setting::kOpacity, SettingEffect::OverlayLook},
        {setting::kAlwaysOnTop, SettingEffect::OverlayLook},
        {setting::kVisualizerStyle, SettingEffect::OverlayLook},
        {setting::kOverlayPosition, SettingEffect::OverlayPlace},
        {setting::kOverlayOffsetX, SettingEffect::OverlayPlace},
        {setting::kOverlayOffsetY, SettingEffect::OverlayPlace},
        {setting::kRunOnStartup, SettingEffect::RunOnStartup},
        {setting::kUiScale, SettingEffect::UiScale},
        {setting::kHistoryDays, SettingEffect::HistoryRetention},
    };
    const auto it = effects.find(key);
    return it == effects.end() ? SettingEffect::None : it->second;
}

}  // namespace parlomi

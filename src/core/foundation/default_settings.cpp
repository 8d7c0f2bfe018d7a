#include "default_settings.h"

namespace parlomi {

const Json& default_settings() {
    static const Json table = [] {
        Json t = Json::object();
        t["hotkey"] = "f8";
        t["hotkey_translate"] = "f10";
        t["model_size"] = "small";
        t["input_device"] = nullptr;
        t["save_recordings"] = false;
        t["silence_threshold"] = 0.02;
        t["silence_duration"] = 1.0;
        t["visualizer_style"] = "line";
        t["opacity"] = 1.0;
        t["ui_scale"] = 1.0;
        t["always_on_top"] = true;
        t["run_on_startup"] = false;
        t["overlay_position"] = "Bottom Center";
        t["overlay_offset_x"] = 0;
        t["overlay_offset_y"] = 0;
        t["input_method"] = "Clipboard Paste";
        t["typing_speed"] = 100;
        t["language"] = "auto";
        t["task"] = "transcribe";
        t["compute_device"] = "auto";
        t["compute_type"] = "int8";
        t["beam_size"] = 5;
        t["best_of"] = 5;
        t["vad_filter"] = true;
        t["no_repeat_ngram_size"] = 0;
        t["condition_on_previous_text"] = true;
        t["initial_prompt"] = "Mm-hmm. Okay, let's go. I speak in full sentences.";
        t["llm_enabled"] = false;
        t["llm_mode"] = "Grammar";
        t["llm_model_name"] = "llama-3.2-1b-instruct";
        t["unload_models_after_use"] = false;
        t["keep_microphone_open"] = "never";
        t["auto_stop_after_speech_only"] = true;
        t["keep_history"] = true;
        t["history_days"] = 30;
        t["recording_mode"] = "toggle";
        t["restore_clipboard"] = false;
        t["sound_cues"] = false;
        // The user's own words: dictionary entries that guide and correct recognition, and
        // replacements applied before delivery, the spoken commands among them.
        t["dictionary_words"] = Json::array();
        auto rule = [](const char* from, const char* to) {
            return Json{{"from", from},
                        {"to", to},
                        {"whole_word", true},
                        {"match_case", false},
                        {"enabled", true}};
        };
        t["replacements"] = Json::array({rule("new paragraph", "\n\n"), rule("new line", "\n"),
                                         rule("full stop", "."), rule("period", "."),
                                         rule("comma", ","), rule("question mark", "?"),
                                         rule("exclamation mark", "!")});
        // Cancels the running recording or transcription; listened to only meanwhile.
        t["cancel_hotkey"] = "esc";
        // A space before a dictation that continues the previous one in the same window.
        t["space_between_dictations"] = true;
        // The speed of each model measured on this computer (the Speech page's benchmark):
        // size -> seconds of processing per second of audio.
        t["model_speed_results"] = Json::object();
        return t;
    }();
    return table;
}

}  // namespace parlomi

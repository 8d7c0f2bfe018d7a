#pragma once
// What one transcription gives: the text, or why there is none. A failure never travels as
// text, so a transcript that happens to begin with "Error: " is still a transcript.

#include <string>
#include <utility>

namespace parlomi {

struct TranscriptionResult {
    enum class Kind { Text, Failed, Cancelled };

    Kind kind = Kind::Text;
    std::string text;    // the transcript (possibly empty) when kind is Text
    std::string reason;  // why it failed, for the log and the screens, when kind is Failed
    std::string language;  // the code of the language decoded (given or detected); may be empty

    static TranscriptionResult transcript(std::string text, std::string language = {}) {
        return {Kind::Text, std::move(text), {}, std::move(language)};
    }
    static TranscriptionResult failure(std::string reason) {
        return {Kind::Failed, {}, std::move(reason), {}};
    }
    static TranscriptionResult cancelled() { return {Kind::Cancelled, {}, {}, {}}; }

    bool ok() const { return kind == Kind::Text; }
    bool failed() const { return kind == Kind::Failed; }
    bool was_cancelled() const { return kind == Kind::Cancelled; }
};

}  // namespace parlomi

#pragma once
// A transcription's result as one comparable text: the transcript itself, or "failed: <reason>"
// (or "cancelled"), so that a failure can never pass for a transcript in an expectation.

#include "transcription_result.h"

#include <string>

namespace parlomi::test {

inline std::string outcome_text(const TranscriptionResult& result) {
    if (result.failed()) {
        return "failed: " + result.reason;
    }
    return result.was_cancelled() ? std::string("cancelled") : result.text;
}

}  // namespace parlomi::test

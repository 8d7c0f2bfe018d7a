#pragma once
// Keeps consecutive dictations into the same window apart: a dictation that continues the
// previous one (same window, the previous text did not end with whitespace) gets a space in
// front, unless it starts with whitespace or punctuation itself. Without it the last word of
// one dictation and the first of the next become one word.
//
// Used on the dictation worker only; not thread-safe.

#include <cstdint>
#include <string>

namespace parlomi {

class DictationSpacing {
  public:
    using WindowId = std::uint64_t;  // 0: unknown

    // The text to deliver into `window` for `text`.
    std::string joined(WindowId window, const std::string& text) const;
    // Remembers what was delivered where (the text as delivered).
    void delivered(WindowId window, const std::string& text);
    // Forgets the last delivery: the next dictation starts afresh.
    void forget() { last_window_ = 0; }

  private:
    WindowId last_window_ = 0;
    bool last_ended_with_space_ = true;
};

}  // namespace parlomi

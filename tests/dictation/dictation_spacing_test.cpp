// When a dictation gets a space in front: only when it continues the previous one in the same
// window and neither side brings its own separation.

#include "dictation_spacing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace parlomi {
namespace {

// Checks what DictationSpacing puts in front of a new dictation, given what it was last told had
// been delivered. A table runs each row on its own object: delivered() records the earlier text if
// there is one, then joined() must return the expected text. A second test keeps one object
// through a chain of joined() and delivered() calls, then through forget() and an empty delivery,
// to show that the answer rests on the last recorded state.
struct Case {
    const char* name;
    // Without a value, delivered() is not called at all. Window 0 means an unknown window: the row
    // with 0 on both sides expects no space although the ids are equal.
    std::optional<std::pair<DictationSpacing::WindowId, std::string>> before;  // last delivery
    DictationSpacing::WindowId window;
    std::string text;
    std::string expected;
};

TEST(DictationSpacingTest, ASpaceGoesOnlyBetweenTwoDictationsThatWouldTouch) {
    const Case cases[] = {
        {"first dictation", std::nullopt, 7, "Hello there.", "Hello there."},
        {"same window, previous ended in a word", {{7, "Hello there."}}, 7, "How are you",
         " How are you"},
        {"another window", {{7, "Hello there."}}, 8, "How are you", "How are you"},
        {"window unknown", {{0, "Hello there."}}, 0, "How are you", "How are you"},
        {"previous ended with a space", {{7, "Hello "}}, 7, "world", "world"},
        {"previous ended with a new line", {{7, "Dear Sir,\n"}}, 7, "thanks", "thanks"},
        {"new text starts with a space", {{7, "Hello"}}, 7, " world", " world"},
        {"new text starts with a comma", {{7, "Hello"}}, 7, ", world", ", world"},
        {"new text starts with a full stop", {{7, "Hello"}}, 7, ".", "."},
        {"new text starts with a question mark", {{7, "Really"}}, 7, "?", "?"},
        {"new text starts with an ellipsis", {{7, "Well"}}, 7, "\u2026 maybe", "\u2026 maybe"},
        {"new text starts with a letter outside ASCII", {{7, "Voil\u00e0"}}, 7, "\u00e9t\u00e9",
         " \u00e9t\u00e9"},
        {"empty text", {{7, "Hello"}}, 7, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DictationSpacing spacing;
        if (c.before) {
            spacing.delivered(c.before->first, c.before->second);
        }
        EXPECT_EQ(spacing.joined(c.window, c.text), c.expected);
    }
}

TEST(DictationSpacingTest, EachDeliveryDecidesForTheNextAndForgetStartsAfresh) {
    DictationSpacing spacing;
    std::string field;
    for (const char* said : {"One", "two", "three."}) {
        const std::string text = spacing.joined(3, said);
        field += text;
        // The joined text is recorded, not the spoken word, so the state matches what the field
        // received: "One", then " two", then " three.".
        spacing.delivered(3, text);
    }
    EXPECT_EQ(field, "One two three.");
    spacing.forget();
    // Same window as "three." before it, so only the forget() call explains the missing space.
    EXPECT_EQ(spacing.joined(3, "Four"), "Four");
    // An empty delivery changes nothing.
    spacing.delivered(3, "Four");
    spacing.delivered(3, "");
    // The space is owed to "Four", which must survive the empty delivery after it.
    EXPECT_EQ(spacing.joined(3, "five"), " five");
}

}  // namespace
}  // namespace parlomi

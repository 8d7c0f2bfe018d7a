// The channel's JSON text: spacing, member order, escapes.
#include "json_wire.h"
#include "service_messages.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

// Compares the text from to_wire_json character by character with the expected line, for messages
// built by the service's own functions as well as for parsed and hand-built values. Comparing text
// rather than Json values makes spacing, escapes and member order count.
struct WireCase {
    const char* name;
    Json value;
    const char* expected;
};

TEST(JsonWire, WritesOneLineWithSpacesAndAsciiOnly) {
    const WireCase cases[] = {
        {"state message", state_message("Ready", false),
         R"({"type": "state", "status": "Ready", "is_recording": false})"},
        {"status with dots", state_message("Initializing...", true),
         R"({"type": "state", "status": "Initializing...", "is_recording": true})"},
        {"amplitude", amplitude_message(0.25), R"({"type": "amplitude", "value": 0.25})"},
        {"members keep insertion order", Json::parse(R"({"z": 1, "a": 2, "m": 3})"),
         R"({"z": 1, "a": 2, "m": 3})"},
        {"nested object and array", Json::parse(R"({"a": {"b": [1, 2, {"c": null}]}, "d": []})"),
         R"({"a": {"b": [1, 2, {"c": null}]}, "d": []})"},
        {"non-ASCII as escapes, also in keys", Json::parse(R"({"clé": "naïve → ✓ 😀"})"),
         R"({"cl\u00e9": "na\u00efve \u2192 \u2713 \ud83d\ude00"})"},
        {"control characters and quotes", Json{{"t", "a\"b\n\\"}}, R"({"t": "a\"b\n\\"})"},
        {"empty object", Json::object(), "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_wire_json(c.value), c.expected) << c.name;
    }
}

TEST(JsonWire, SettingsMessageWrapsTheMappingInItsOrder) {
    const Json settings = Json::parse(R"({"hotkey": "f8", "model_size": "small", "x": 1.5})");
    EXPECT_EQ(
        to_wire_json(settings_message(settings)),
        R"({"type": "settings", "settings": {"hotkey": "f8", "model_size": "small", "x": 1.5}})");
}

TEST(JsonWire, InvalidUtf8IsReplacedInsteadOfThrowing) {
    // The byte 0xff occurs in no valid UTF-8 text; it becomes U+FFFD, and the letter before it is
    // kept.
    const Json value{{"t", std::string("a\xff")}};
    EXPECT_EQ(to_wire_json(value), R"({"t": "a\ufffd"})");
}

}  // namespace
}  // namespace parlomi

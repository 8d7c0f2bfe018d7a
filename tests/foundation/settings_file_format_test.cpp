// The exact bytes of settings.json.

#include "config_manager.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace parlomi {
namespace {

TEST(SettingsFileFormat, ScalarsAndEscapesTable) {
    struct Case {
        Json value;
        std::string text;
    };
    const Case cases[] = {
        {0.02, "0.02"},
        {1.0, "1.0"},
        {1e-05, "1e-05"},
        {1e+16, "1e+16"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {5, "5"},
        {-7, "-7"},
        {true, "true"},
        {nullptr, "null"},
        {"caf\xC3\xA9", "\"caf\\u00e9\""},
        {"\xE2\x82\xAC", "\"\\u20ac\""},
        {"\xF0\x9F\x8E\xA4", "\"\\ud83c\\udfa4\""},  // beyond the first 65,536: a surrogate pair
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nnl\x01", "\"tab\\there\\nnl\\u0001\""},
    };
    for (const auto& c : cases) {
        const Json object = {{"k", c.value}};
        EXPECT_EQ(serialize_settings(object), "{\n    \"k\": " + c.text + "\n}") << c.text;
        // Json compares numbers by value, so 1 and 1.0 would pass as equal here. That the ".0" is
        // kept is proved by the text comparison above.
        EXPECT_EQ(parse_settings(serialize_settings(object))["k"], c.value) << "round trip";
    }
}

TEST(SettingsFileFormat, SavedFileBytes) {
    test::TempFolder base;
    ConfigManager store(base.path());
    store.set("initial_prompt", "Grüße, €5 🎤");
    store.set("silence_threshold", 1e-05);

    std::ifstream in(base.path() / "settings.json", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();

    const std::string expected_start =
        "{\n"
        "    \"hotkey\": \"f8\",\n"
        "    \"hotkey_translate\": \"f10\",\n"
        "    \"model_size\": \"small\",\n"
        "    \"input_device\": null,\n"
        "    \"save_recordings\": false,\n"
        "    \"silence_threshold\": 1e-05,\n"
        "    \"silence_duration\": 1.0,\n";
    // silence_threshold was set after initial_prompt and still stands in sixth place: a change
    // keeps the key's position in the table.
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    EXPECT_NE(text.find("\n    \"initial_prompt\": \"Gr\\u00fc\\u00dfe, \\u20ac5 \\ud83c\\udfa4\",\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n    \"sound_cues\": false,\n    \"dictionary_words\": [],\n"
                        "    \"replacements\": [\n        {\n            \"from\": \"new paragraph\",\n"
                        "            \"to\": \"\\n\\n\",\n"),
              std::string::npos)
        << "lists nest with four spaces a level, a line break in a text is escaped";
    // An empty object is written on one line.
    const std::string expected_end =
        "            \"enabled\": true\n        }\n    ],\n    \"cancel_hotkey\": \"esc\",\n"
        "    \"space_between_dictations\": true,\n    \"model_speed_results\": {}\n}";
    // Cutting the same length from the end also proves that no line break follows the closing
    // brace.
    EXPECT_EQ(text.substr(text.size() - expected_end.size()), expected_end);
    // Read as unsigned char, because where char is signed a byte of 0x80 or more would be negative
    // and pass the comparison.
    for (unsigned char c : text) {
        EXPECT_LT(c, 0x80) << "the file is ASCII";
    }
}

}  // namespace
}  // namespace parlomi

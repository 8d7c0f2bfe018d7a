// Feeds any bytes to the settings file parser, as a settings.json of any content would reach it,
// then runs what the store does with each member: the bounds check, and for a value that passes
// it the copy, the comparison, the file text and reading that text back. Nothing may crash,
// hang or leak, whatever the nesting; a value that passes must come back unchanged.

#include "setting_limits.h"
#include "settings_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024 * 1024) {
        return 0;  // the store reads no more than that
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parlomi::Json file;
    std::vector<std::string> too_deep;
    try {
        file = parlomi::parse_settings(text, &too_deep);
    } catch (const std::exception&) {
        return 0;  // refused as a whole, as the store logs it
    }
    parlomi::Json kept = parlomi::Json::object();
    for (const auto& [key, value] : file.items()) {
        if (value.is_discarded()) {
            std::abort();  // a dropped member must not stay behind
        }
        // Every member is checked under a known key, so the value bounds run on all of them.
        const std::string known = parlomi::is_known_setting(key) ? key : "hotkey";
        if (!parlomi::setting_refusal(known, value)) {
            kept[known] = value;
        }
    }
    const std::string written = parlomi::serialize_settings(kept);
    const parlomi::Json again = parlomi::parse_settings(written);
    if (!parlomi::settings_values_equal(again, kept)) {
        std::abort();
    }
    return 0;
}

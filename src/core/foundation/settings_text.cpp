#include "settings_text.h"

#include "setting_limits.h"

#include <iterator>
#include <stdexcept>
#include <utility>

namespace parlomi {

std::string serialize_settings(const Json& data) {
    return data.dump(4, ' ', /*ensure_ascii=*/true, Json::error_handler_t::strict);
}

Json parse_settings(std::string_view text, std::vector<std::string>* too_deep) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    }
    // The parser itself keeps its nesting on the heap; this callback makes sure that no value
    // deeper than a setting may be is built at all (copying, comparing, writing or freeing one
    // would recurse once per level). A member that holds one is dropped whole. The top-level
    // object is depth 0, its members' values depth 1.
    std::string member;
    bool member_too_deep = false;
    std::vector<std::string> dropped;
    const Json::parser_callback_t keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::key:
                if (depth == 1) {
                    member = parsed.get<std::string>();
                    member_too_deep = false;
                }
                return true;
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (depth > kMaxSettingNesting) {
                    member_too_deep = true;
                    return false;
                }
                return true;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (depth == 1 && member_too_deep) {
                    dropped.push_back(member);
                    return false;
                }
                return true;
            case Json::parse_event_t::value:
                return true;
        }
        return true;
    };
    Json parsed = Json::parse(text.begin(), text.end(), keep);
    if (!parsed.is_object()) {
        throw std::runtime_error("settings file does not hold a JSON object");
    }
    // Members whose value was dropped may remain as discarded placeholders.
    for (auto it = parsed.begin(); it != parsed.end();) {
        it = it->is_discarded() ? parsed.erase(it) : std::next(it);
    }
    if (too_deep != nullptr) {
        *too_deep = std::move(dropped);
    }
    return parsed;
}

bool settings_values_equal(const Json& a, const Json& b) {
    // nlohmann compares integers and reals numerically, keeps booleans apart from numbers and
    // treats null as equal only to null.
    return a == b;
}

}  // namespace parlomi

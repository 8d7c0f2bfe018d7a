/*
 * Walks a JSON value recursively and appends its text to one string, which to_wire_json creates
 * and returns.
 */
#include "json_wire.h"

namespace parlomi {
namespace {

void append(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
            out += ": ";
            append(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append(out, element);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string to_wire_json(const Json& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace parlomi

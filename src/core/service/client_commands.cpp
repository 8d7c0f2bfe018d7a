/*
 * Turns a client's raw text into a command in two steps: `parse_client_message` yields a JSON
 * object or throws `MessageRejected`, and `read_command` picks the command out of that object,
 * taking the setting's value from it.
 */
#include "client_commands.h"

namespace parlomi {

Json parse_client_message(std::string_view payload) {
    Json message;
    bool too_deep = false;
    // The parser itself keeps its nesting on the heap; values past the limit are dropped as
    // they are read, and the message is refused.
    const Json::parser_callback_t limit_depth = [&too_deep](int depth, Json::parse_event_t event,
                                                            Json&) {
        // The outermost container has depth 0, so with a limit of 3 three nested levels pass and
        // the fourth, at depth 3, is refused.
        if (depth >= kMaxMessageDepth && (event == Json::parse_event_t::object_start ||
                                          event == Json::parse_event_t::array_start)) {
            // Returning false only prunes the value and parsing goes on, so without this flag a
            // cut-down message would pass as complete.
            too_deep = true;
            return false;
        }
        return true;
    };
    try {
        message = Json::parse(payload.begin(), payload.end(), limit_depth);
    } catch (const Json::exception& e) {
        throw MessageRejected(std::string("message is not JSON: ") + e.what());
    }
    if (too_deep) {
        throw MessageRejected("message is nested more than " + std::to_string(kMaxMessageDepth) +
                              " deep");
    }
    if (!message.is_object()) {
        throw MessageRejected("message is not a JSON object");
    }
    return message;
}

ClientCommand read_command(Json& message) {
    ClientCommand command;
    const auto name = message.find("command");
    // A missing or non-text command is not an error: the caller gets a default `ClientCommand`, as
    // it does for an unknown name.
    if (name == message.end() || !name->is_string()) {
        return command;
    }
    const std::string& text = name->get_ref<const std::string&>();
    if (text == "toggle_recording") {
        command.kind = ClientCommand::Kind::ToggleRecording;
    } else if (text == "get_settings") {
        command.kind = ClientCommand::Kind::GetSettings;
    } else if (text == "set_setting") {
        const auto key = message.find("key");
        const auto value = message.find("value");
        // Only absence is refused; an explicit null is a present value and goes through.
        if (key == message.end() || value == message.end()) {
            throw MessageRejected("set_setting needs \"key\" and \"value\"");
        }
        if (!key->is_string()) {
            throw MessageRejected("set_setting needs a text \"key\"");
        }
        command.kind = ClientCommand::Kind::SetSetting;
        command.key = key->get<std::string>();
        // Moved, not copied, which is why `message` is taken non-const; its "value" must not be
        // read afterwards.
        command.value = std::move(*value);
    }
    return command;
}

}  // namespace parlomi

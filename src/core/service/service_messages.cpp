/*
 * Builds the service's outgoing messages as JSON objects, each given its "type" first and then its
 * payload members.
 */
#include "service_messages.h"

namespace parlomi {

Json state_message(std::string_view status, bool is_recording) {
    Json message = Json::object();
    message["type"] = "state";
    message["status"] = status;
    message["is_recording"] = is_recording;
    return message;
}

Json amplitude_message(double level) {
    Json message = Json::object();
    message["type"] = "amplitude";
    message["value"] = level;
    return message;
}

// Copies the settings into the message, so a later change to them does not alter a message already
// built.
Json settings_message(const Json& settings) {
    Json message = Json::object();
    message["type"] = "settings";
    message["settings"] = settings;
    return message;
}

Json error_message(std::string_view command, std::string_view reason) {
    Json message = Json::object();
    message["type"] = "error";
    message["command"] = command;
    message["message"] = reason;
    return message;
}

}  // namespace parlomi

#pragma once
// What a client's message asks of the service. A message is one JSON object (from a text frame,
// or a binary frame holding UTF-8 JSON) with a "command" member:
//   "toggle_recording"                        the toggle, as the hotkey does;
//   "get_settings"                            a settings message back to that client;
//   "set_setting", "key": text, "value": any  one setting changed.
// A missing or unknown command asks for nothing. Pure functions, no Qt: the channel and the
// service call them, and the fuzzer feeds them any bytes.

#include "config_manager.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace parlomi {

// A message the service cannot use: its connection is closed (with an error code); nothing
// else changes.
class MessageRejected : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ClientCommand {
    enum class Kind { None, ToggleRecording, GetSettings, SetSetting };
    Kind kind = Kind::None;
    std::string key;  // SetSetting
    Json value;       // SetSetting
};

// Deeper nesting than this is refused: no message of the protocol needs it, and every copy or
// text of a JSON value costs stack in proportion to its depth.
inline constexpr int kMaxMessageDepth = 64;

// The JSON object in a frame's bytes. Throws MessageRejected when they are not JSON, not an
// object, or nested deeper than kMaxMessageDepth.
Json parse_client_message(std::string_view payload);

// The command of a message (an object); a set_setting's value is moved out of it. Throws
// MessageRejected for a "set_setting" without "key" or "value", or with a key that is not
// text.
ClientCommand read_command(Json& message);

}  // namespace parlomi

// Reading a client's frame: the JSON object it must hold, how deep it may nest, and the command
// it names.
#include "client_commands.h"

#include <gtest/gtest.h>

namespace parlomi {
namespace {

// Checks the two steps that turn a client's bytes into a command. parse_client_message must yield
// a JSON object or throw MessageRejected, and read_command then takes the command, key and value
// out of that object. A message can pass the first step and fail the second, as a set_setting
// without a value does, while a command the service does not know is no error but Kind::None.
// nested builds set_setting messages of an exact depth for the limit checks.
std::string nested(int depth) {
    // The object is itself the first level, so depth - 1 arrays go inside it: nested(3) holds the
    // value [[]].
    return R"({"command": "set_setting", "key": "k", "value": )" +
           std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

TEST(ClientCommandsTest, FramesThatAreNoUsableObjectAreRejected) {
    const std::string rejected[] = {"",
                                    "hello",
                                    "[1]",
                                    "42",
                                    "\"text\"",
                                    "{\"a\": ",
                                    "\xff",
                                    nested(kMaxMessageDepth + 1),
                                    nested(200000)};
    for (const auto& payload : rejected) {
        // The trace is cut at 40 characters because the last payload is about 400,000 characters
        // long.
        SCOPED_TRACE(payload.substr(0, 40));
        EXPECT_THROW(parse_client_message(payload), MessageRejected);
    }
    // The deepest message allowed: the object and 63 levels inside it.
    Json deepest = parse_client_message(nested(kMaxMessageDepth));
    const ClientCommand command = read_command(deepest);
    EXPECT_EQ(command.kind, ClientCommand::Kind::SetSetting);
    EXPECT_TRUE(command.value.is_array());
}

TEST(ClientCommandsTest, CommandsAndWhatTheyCarry) {
    struct Case {
        const char* message;
        ClientCommand::Kind kind;
        const char* key;
        Json value;
    };
    const Case cases[] = {
        {R"({"command": "toggle_recording"})", ClientCommand::Kind::ToggleRecording, "", nullptr},
        {R"({"command": "get_settings", "extra": 1})", ClientCommand::Kind::GetSettings, "",
         nullptr},
        {R"({"command": "set_setting", "key": "beam_size", "value": 3})",
         ClientCommand::Kind::SetSetting, "beam_size", 3},
        {R"({"command": "set_setting", "key": "hotkey", "value": null})",
         ClientCommand::Kind::SetSetting, "hotkey", nullptr},
        {R"({"command": "dance"})", ClientCommand::Kind::None, "", nullptr},
        {R"({"command": 5})", ClientCommand::Kind::None, "", nullptr},
        {R"({"type": "state"})", ClientCommand::Kind::None, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Json message = parse_client_message(c.message);
        const ClientCommand command = read_command(message);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.key, c.key);
        EXPECT_EQ(command.value, c.value);
    }
    // An explicit null counts as a value, as the hotkey case above shows; a missing value, a
    // missing key or a key that is no string is rejected.
    for (const char* incomplete :
         {R"({"command": "set_setting", "key": "hotkey"})", R"({"command": "set_setting"})",
          R"({"command": "set_setting", "value": 1})",
          R"({"command": "set_setting", "key": 7, "value": 1})"}) {
        SCOPED_TRACE(incomplete);
        Json message = parse_client_message(incomplete);
        EXPECT_THROW(read_command(message), MessageRejected);
    }
}

}  // namespace
}  // namespace parlomi

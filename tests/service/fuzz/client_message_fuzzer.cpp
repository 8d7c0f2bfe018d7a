// Feeds arbitrary bytes to what the service does with a client's frame: the JSON object it
// must hold, the command it names, and the wire text the service sends back from what it read
// (a set_setting's value comes back in the settings message). Any input may be rejected; none
// may crash, leak, overflow the stack or read out of bounds.

#include "client_commands.h"
#include "json_wire.h"
#include "service_messages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace parlomi;
    try {
        Json message =
            parse_client_message(std::string_view(reinterpret_cast<const char*>(data), size));
        const ClientCommand command = read_command(message);
        switch (command.kind) {
            case ClientCommand::Kind::SetSetting: {
                Json settings = Json::object();
                settings[command.key] = command.value;
                const std::string wire = to_wire_json(settings_message(settings));
                // The text is one line of ASCII whatever the value held.
                for (const char c : wire) {
                    if (c == '\n' || static_cast<unsigned char>(c) >= 0x80) {
                        __builtin_trap();
                    }
                }
                break;
            }
            case ClientCommand::Kind::GetSettings:
                to_wire_json(settings_message(message));
                break;
            case ClientCommand::Kind::ToggleRecording:
            case ClientCommand::Kind::None:
                to_wire_json(state_message("Ready", false));
                break;
        }
    } catch (const MessageRejected&) {
    }
    return 0;
}

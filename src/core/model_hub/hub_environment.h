#pragma once
// Where the model hub is and how to talk to it, as the process environment says:
//   HF_ENDPOINT     the hub's base address (default: the public hub);
//   HF_TOKEN        an access token, sent as a bearer token and never logged;
//   HF_HUB_OFFLINE  when set (to anything but "", 0, false, no or off): no network at all.

#include <functional>
#include <optional>
#include <string>

namespace parlomi {

inline constexpr const char* kDefaultHubEndpoint = "https://huggingface.co";

struct HubEnvironment {
    std::string endpoint = kDefaultHubEndpoint;  // without a trailing slash
    std::optional<std::string> token;
    bool offline = false;

    // Reads the three variables through `env` (the process environment by default).
    static HubEnvironment from_environment(
        const std::function<std::optional<std::string>(const char*)>& env = {});
};

}  // namespace parlomi

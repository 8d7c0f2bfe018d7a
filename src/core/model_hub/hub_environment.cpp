/*
 * Builds a HubEnvironment from three variables, read through the caller's lookup or, when that
 * function is empty, through process_env.
 */
#include "hub_environment.h"
#include "data_paths.h"
#include "text_utils.h"

#include <algorithm>
#include <cctype>

namespace parlomi {

namespace {

bool is_switched_on(const std::optional<std::string>& value) {
    if (!value) {
        return false;
    }
    const std::string v = lower(*value);
    // Lowercasing first makes "False" and "OFF" count as off, while a value such as "2" counts as
    // on.
    return !(v.empty() || v == "0" || v == "false" || v == "no" || v == "off");
}

}  // namespace

HubEnvironment HubEnvironment::from_environment(
    const std::function<std::optional<std::string>(const char*)>& env) {
    const auto read = env ? env : process_env;
    HubEnvironment result;
    // Unset and empty are treated alike: the default endpoint stays.
    if (auto endpoint = read("HF_ENDPOINT"); endpoint && !endpoint->empty()) {
        while (!endpoint->empty() && endpoint->back() == '/') {
            endpoint->pop_back();
        }
        result.endpoint = *endpoint;
    }
    if (auto token = read("HF_TOKEN"); token && !token->empty()) {
        result.token = std::move(token);
    }
    result.offline = is_switched_on(read("HF_HUB_OFFLINE"));
    return result;
}

}  // namespace parlomi

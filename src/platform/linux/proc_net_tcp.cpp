/*
 * Finds the uid of a TCP socket in the text of a kernel socket table. The table is walked line by
 * line; each line is cut into fields, its two endpoints are decoded into the same binary form as
 * the wanted ones, and the first line where both agree supplies the uid. The fields are views into
 * the caller's text, which must stay alive during the call.
 */
#include "proc_net_tcp.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace parlomi::platform::linux_tcp {
namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

// Succeeds only when the whole text is digits: from_chars stops at the first other character, so
// "13G9" is read as 13 and fails the `end` test.
template <typename Number>
bool parse_hex(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1389" (IPv4) or 32 hex digits, a colon and the port (IPv6).
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view address = text.substr(0, colon);
    TcpEndpoint endpoint;
    if (address.size() == 8) {
        endpoint.ipv6 = false;
    } else if (address.size() == 32) {
        endpoint.ipv6 = true;
    } else {
        return std::nullopt;
    }
    for (std::size_t word = 0; word * 8 < address.size(); ++word) {
        std::uint32_t value = 0;
        if (!parse_hex(address.substr(word * 8, 8), value)) {
            return std::nullopt;
        }
        // The kernel prints each 32-bit word of the address as it lies in memory.
        std::memcpy(endpoint.address.data() + word * 4, &value, 4);
    }
    if (!parse_hex(text.substr(colon + 1), endpoint.port)) {
        return std::nullopt;
    }
    return endpoint;
}

}  // namespace

std::optional<unsigned> socket_owner_uid(std::string_view table, const TcpEndpoint& local,
                                         const TcpEndpoint& remote) {
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) {
            end = table.size();
        }
        const auto fields = fields_of(table.substr(start, end - start));
        start = end + 1;
        if (fields.size() < 8) {
            continue;
        }
        // The heading line has enough fields to get here; it drops out because "local_address"
        // holds no colon.
        const auto line_local = parse_endpoint(fields[1]);
        const auto line_remote = parse_endpoint(fields[2]);
        if (!line_local || !line_remote || !(*line_local == local) || !(*line_remote == remote)) {
            continue;
        }
        unsigned uid = 0;
        const std::string_view uid_text = fields[7];
        const auto [ptr, error] =
            std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
        if (error != std::errc() || ptr != uid_text.data() + uid_text.size()) {
            return std::nullopt;
        }
        return uid;
    }
    return std::nullopt;
}

}  // namespace parlomi::platform::linux_tcp

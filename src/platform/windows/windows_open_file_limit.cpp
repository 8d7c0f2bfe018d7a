// Windows has no per-process limit of open handles or sockets to raise.

#include "open_file_limit.h"

namespace parlomi::platform {

std::optional<std::uint64_t> raise_open_file_limit() {
    return std::nullopt;
}

}  // namespace parlomi::platform

#pragma once
// Head room for descriptors: a server that holds a socket per client, files and a model open
// at once should not run into the soft limit of open files (often 1024) long before the hard
// limit the system allows it.

#include <cstdint>
#include <optional>

namespace parlomi::platform {

// Raises this process's soft limit of open files to its hard limit, and returns the soft limit
// now in force; none where the system has no such limit (Windows). Never throws; when the
// limit cannot be raised it stays as it was.
std::optional<std::uint64_t> raise_open_file_limit();

}  // namespace parlomi::platform

// The launcher's own file and its unpack folder on Linux.
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "payload.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

// The kernel keeps this link to the running program's file, so neither the working directory nor
// argv matters.
fs::path own_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw std::runtime_error("Cannot find the launcher's own file: " + ec.message());
    }
    return exe;
}

UnpackFolder::UnpackFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    pattern += "/parlomi-launcher.XXXXXX";
    // mkdtemp creates the folder and writes the chosen name over the X's, so `pattern` then holds
    // the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Cannot create " + pattern);
    }
    path_ = pattern;
}

}  // namespace parlomi::launcher

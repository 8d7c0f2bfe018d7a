#include "launcher_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "owned_path.h"

namespace parlomi::launcher {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// The file's text, or why it is refused. A missing file is no refusal: empty text.
std::string read_trusted(const std::filesystem::path& path, std::string& refused) {
    // O_NONBLOCK: a FIFO in its place must not hang the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            refused = "The launcher configuration " + path.string() +
                      (errno == ELOOP ? " is a symbolic link"
                                      : " cannot be read: " + std::string(std::strerror(errno)));
        }
        return {};
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refused = "The launcher configuration " + path.string() + " is not a regular file";
    } else if (auto why = distrust_reason(st, ::geteuid(),
                                          "The launcher configuration " + path.string())) {
        refused = *why;
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

LauncherSettings load_launcher_settings(const std::filesystem::path& launcher_folder) {
    LauncherSettings settings{PARLOMI_RUNTIME_URL, PARLOMI_RUNTIME_SHA256,
                              PARLOMI_PACKAGE_INDEX_URL, ""};
    std::istringstream in(read_trusted(launcher_folder / kSettingsFileName, settings.refused));
    if (!settings.refused.empty()) {
        settings.refused += "; it is not used";
        return settings;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "RUNTIME_URL") {
            settings.runtime_url = value;
        } else if (key == "RUNTIME_SHA256") {
            settings.runtime_sha256 = value;
        } else if (key == "PACKAGE_INDEX_URL") {
            settings.package_index_url = value;
        }
    }
    return settings;
}

std::string runtime_archive_name() {
    return std::string("parlomi-runtime-") + PARLOMI_VERSION + "-linux-x86_64.zip";
}

}  // namespace parlomi::launcher

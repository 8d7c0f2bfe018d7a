/*
 * Builds the launcher's settings from compiled-in values and lets a configuration file in the
 * launcher's folder override them one by one. The file is read in full through read_trusted_text
 * before parsing, so a refused file changes no value.
 */
#include "launcher_settings.h"

#include <sstream>

#include "owned_path.h"
#include "path_text.h"

namespace parlomi::launcher {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    // Without this check a blank string would give substr a start past its end, which throws.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

LauncherSettings load_launcher_settings(const std::filesystem::path& launcher_folder) {
    LauncherSettings settings{PARLOMI_RUNTIME_URL, PARLOMI_RUNTIME_SHA256,
                              PARLOMI_PACKAGE_INDEX_URL, ""};
    const std::filesystem::path file = launcher_folder / kSettingsFileName;
    std::istringstream in(
        read_trusted_text(file, "The launcher configuration " + path_text(file), settings.refused));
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
        // Splits at the first '=', so "KEY = a=b" gives "KEY" and "a=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        // A later line for the same key wins, and an empty value overrides the default too.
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
    return std::string("parlomi-runtime-") + PARLOMI_VERSION + "-" + PARLOMI_RUNTIME_PLATFORM +
           ".zip";
}

}  // namespace parlomi::launcher

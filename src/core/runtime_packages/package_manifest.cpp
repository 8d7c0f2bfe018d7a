/*
 * Reads the package manifest into entries the installer can use without further checks, and finds
 * the library folder from the environment. One bad line rejects the whole manifest, so callers
 * never get a partial list.
 */
#include "package_manifest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace parlomi {

std::vector<PackageEntry> read_package_manifest(const std::filesystem::path& manifest) {
    std::ifstream in(manifest);
    if (!in) {
        throw std::runtime_error("Cannot read the package manifest " + manifest.string());
    }
    std::vector<PackageEntry> entries;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        PackageEntry entry;
        // Skips blank lines and those whose first word starts with "#", indented or not. They are
        // still counted, so the number in an error matches the file.
        if (!(words >> entry.name) || entry.name[0] == '#') {
            continue;
        }
        std::string extra;
        const bool complete = static_cast<bool>(words >> entry.file >> entry.sha256);
        // Digests are later compared as plain strings, so upper-case digits must be lowered here.
        std::transform(entry.sha256.begin(), entry.sha256.end(), entry.sha256.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool hex = entry.sha256.size() == 64 &&
                         std::all_of(entry.sha256.begin(), entry.sha256.end(),
                                     [](unsigned char c) { return std::isxdigit(c) != 0; });
        // `file` is appended to both the library folder and the index address, so it has to be a
        // bare name, without a path.
        const bool plain_name = entry.file.find('/') == std::string::npos &&
                                entry.file.find('\\') == std::string::npos && entry.file != "." &&
                                entry.file != "..";
        // A fourth word is an error too, which rules out a "#" remark after the digest.
        if (!complete || (words >> extra) || !hex || !plain_name) {
            throw std::runtime_error(manifest.string() + ":" + std::to_string(number) +
                                     ": expected \"<name> <file> <sha256>\", got \"" + line + "\"");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::filesystem::path runtime_library_folder() {
    const char* runtime = std::getenv("PARLOMI_RUNTIME");
    if (runtime == nullptr || *runtime == '\0') {
        throw std::runtime_error(
            "PARLOMI_RUNTIME is not set: the launcher sets it to the runtime "
            "folder");
    }
    return std::filesystem::path(runtime) / "lib";
}

}  // namespace parlomi

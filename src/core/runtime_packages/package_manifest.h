#pragma once
// The runtime's package manifest `packages.txt`: one optional package a line, as
//   <name> <file> <sha256>
// (a shared library or engine module `file` served by the package index, with the SHA-256 of
// its content). Blank lines and lines starting with "#" are ignored.
#include <filesystem>
#include <string>
#include <vector>

namespace parlomi {

struct PackageEntry {
    std::string name;
    std::string file;
    std::string sha256;  // 64 lower-case hex digits
};

// Throws std::runtime_error naming the line for a malformed line or an unreadable file.
std::vector<PackageEntry> read_package_manifest(const std::filesystem::path& manifest);

// The runtime's library folder: $PARLOMI_RUNTIME/lib. Throws when PARLOMI_RUNTIME is not set.
std::filesystem::path runtime_library_folder();

}  // namespace parlomi

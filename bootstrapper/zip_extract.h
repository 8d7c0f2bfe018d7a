#pragma once
// Extraction of a zip archive into one folder, every entry name confined to it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlomi::launcher {

// The entry name as a path inside the target folder: backslashes count as separators, a drive
// ("C:") and leading separators are dropped, "." and ".." components are removed. Empty when
// nothing is left.
std::filesystem::path confined_entry_path(const std::string& entry_name);

// Where the archive lies: a whole file, or a stretch of a file (a payload inside another file).
struct ZipLocation {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;  // to the end of the file when empty
};

// Called after each entry with its index (from 0) and the number of entries.
using EntryProgress = std::function<void(std::uint64_t index, std::uint64_t total)>;

// Extracts every entry in archive order into `target` (created with its parents). Permission
// bits recorded by a Unix archiver are kept. Throws std::runtime_error for an archive that
// cannot be read, an entry that cannot be written, or a symbolic-link entry (refused: nothing
// is created for it and the extraction stops).
void extract_zip(const ZipLocation& archive, const std::filesystem::path& target,
                 const EntryProgress& progress);

}  // namespace parlomi::launcher

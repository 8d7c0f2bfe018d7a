#pragma once
// Mirrors the application tree into the application folder: every file that is new or differs
// is copied (content, times, permission bits); nothing in the destination is ever deleted.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlomi::launcher {

struct RefreshOptions {
    std::filesystem::path source;
    std::filesystem::path destination;
    // A folder of the source tree that the walk never enters (the runtime folder in tree mode).
    std::optional<std::filesystem::path> excluded;
};

// Whether a folder of that name is entered, and whether a file of that name is mirrored.
bool is_skipped_folder(const std::string& name);
bool is_skipped_file(const std::string& name);

// Runs the mirror; returns the number of copied files. Throws on the first error (files copied
// before it stay). `on_copied` gets each copied file's name.
int mirror_tree(const RefreshOptions& options,
                const std::function<void(const std::string& name)>& on_copied);

}  // namespace parlomi::launcher

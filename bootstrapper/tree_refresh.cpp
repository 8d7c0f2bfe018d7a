/*
 * Walks a source tree folder by folder and copies the files that are missing from the destination
 * or differ there. mirror_tree keeps a list of relative folders still to visit, drops names
 * through the two skip tests, asks needs_copy about the remaining files and passes those that need
 * it to replace_with_copy. The comparison goes from cheap to costly: existence, then size, then
 * content.
 */
#include "tree_refresh.h"

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "file_replace.h"
#include "path_text.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    // The length test must come first because sizes are unsigned: for "a.o" and ".pyc", 3 - 4
    // would wrap to a huge position and compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa) {
        throw std::runtime_error("Cannot read " + path_text(a));
    }
    if (!fb) {
        throw std::runtime_error("Cannot read " + path_text(b));
    }
    std::array<char, 1 << 16> ba{};
    std::array<char, 1 << 16> bb{};
    for (;;) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        const auto na = fa.gcount();
        const auto nb = fb.gcount();
        // With equal counts, memcmp sees only bytes that both reads delivered. Two equal files of
        // 100,000 bytes match in blocks of 65,536 and 34,464, and the empty reads after them
        // return true.
        if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

bool needs_copy(const fs::path& source, const fs::path& dest) {
    std::error_code ec;
    // A lookup that fails counts as a missing file and leads to a copy, whereas the size calls
    // below throw.
    if (!fs::exists(dest, ec)) {
        return true;
    }
    if (fs::file_size(source) != fs::file_size(dest)) {
        return true;
    }
    return !same_content(source, dest);
}

}  // namespace

bool is_skipped_folder(const std::string& name) {
    // Version control, bytecode caches and build by-products have no place in the application.
    return name == ".git" || name == "__pycache__" || name == "CMakeFiles";
}

bool is_skipped_file(const std::string& name) {
    return name == "settings.json" || name == "__pycache__" || name == ".git" ||
           ends_with(name, ".pyc") || ends_with(name, ".o");
}

int mirror_tree(const RefreshOptions& options,
                const std::function<void(const std::string& name)>& on_copied) {
    int copied = 0;
    fs::create_directories(options.destination);
    std::vector<fs::path> pending{fs::path()};  // relative folders, handled top-down
    while (!pending.empty()) {
        const fs::path relative = pending.front();
        pending.erase(pending.begin());
        const fs::path folder = options.source / relative;
        const fs::path dest_folder =
            relative.empty() ? options.destination : options.destination / relative;
        fs::create_directories(dest_folder);

        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            continue;  // a folder that cannot be listed is passed over
        }
        std::vector<fs::path> subfolders;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                break;
            }
            const fs::path path = it->path();
            const std::string name = path_text(path.filename());
            std::error_code type_ec;
            if (it->is_directory(type_ec)) {
                if (is_skipped_folder(name)) {
                    continue;
                }
                // Compares the folders themselves, not their spelling, so the two paths may be
                // written differently. If the comparison fails, it yields false and the folder is
                // walked.
                if (options.excluded && fs::equivalent(path, *options.excluded, type_ec)) {
                    continue;
                }
                subfolders.push_back(relative / path.filename());
                continue;
            }
            if (is_skipped_file(name)) {
                continue;
            }
            const fs::path dest = dest_folder / path.filename();
            if (needs_copy(path, dest)) {
                replace_with_copy(path, dest);
                ++copied;
                if (on_copied) {
                    on_copied(name);
                }
            }
        }
        // Subfolders go to the front, so one branch is finished before the next starts: with a and
        // b at the top and x inside a, the order is a, a/x, b.
        pending.insert(pending.begin(), subfolders.begin(), subfolders.end());
    }
    return copied;
}

}  // namespace parlomi::launcher

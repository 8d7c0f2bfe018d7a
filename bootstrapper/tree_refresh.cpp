#include "tree_refresh.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa) {
        throw std::runtime_error("Cannot read " + a.string());
    }
    if (!fb) {
        throw std::runtime_error("Cannot read " + b.string());
    }
    std::array<char, 1 << 16> ba{};
    std::array<char, 1 << 16> bb{};
    for (;;) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        const auto na = fa.gcount();
        const auto nb = fb.gcount();
        if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Replaces `dest` with `source`'s content, times and permission bits. The copy is written
// beside the destination and renamed over it, so a destination held open (the running
// application's own binary) is replaced too.
void copy_over(const fs::path& source, const fs::path& dest) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) {
        throw_errno("Cannot read " + source.string());
    }
    const fs::path partial = dest.parent_path() / ("." + dest.filename().string() + ".partial");
    fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
    if (::chmod(partial.c_str(), info.st_mode & 07777) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        errno = saved;
        throw_errno("Cannot set the permissions of " + dest.string());
    }
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, partial.c_str(), times.data(), 0) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        errno = saved;
        throw_errno("Cannot set the times of " + dest.string());
    }
    if (::rename(partial.c_str(), dest.c_str()) != 0) {
        const int saved = errno;
        ::unlink(partial.c_str());
        errno = saved;
        throw_errno("Cannot replace " + dest.string());
    }
}

bool needs_copy(const fs::path& source, const fs::path& dest) {
    std::error_code ec;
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
            const std::string name = path.filename().string();
            std::error_code type_ec;
            if (it->is_directory(type_ec)) {
                if (is_skipped_folder(name)) {
                    continue;
                }
                if (options.excluded && fs::equivalent(path, *options.excluded, type_ec)) {
                    continue;
                }
                subfolders.push_back(relative / name);
                continue;
            }
            if (is_skipped_file(name)) {
                continue;
            }
            const fs::path dest = dest_folder / name;
            if (needs_copy(path, dest)) {
                copy_over(path, dest);
                ++copied;
                if (on_copied) {
                    on_copied(name);
                }
            }
        }
        pending.insert(pending.begin(), subfolders.begin(), subfolders.end());
    }
    return copied;
}

}  // namespace parlomi::launcher

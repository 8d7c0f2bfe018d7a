/*
 * Reads and creates files under rules about who owns them and who may write them. distrust_reason
 * is the shared test of owner and mode: read_trusted_text applies it to an open file,
 * require_own_folder to a folder. create_fresh_file clears the name and makes a new file there,
 * and open_fresh_file wraps its descriptor in a stream. Reading reports a refusal through a
 * string, while the folder and creation functions throw.
 */
#include "owned_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

std::string octal_mode(mode_t mode) {
    char text[8];
    // The mask drops the file type: 0100664 gives "0664".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string error_text(int error) {
    return std::strerror(error);
}

}  // namespace

std::string read_trusted_text(const fs::path& path, const std::string& what, std::string& refused) {
    // O_NONBLOCK: a FIFO in its place must not hang the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, a link as the last part of the path makes open fail with ELOOP.
        if (errno != ENOENT) {
            refused =
                what + (errno == ELOOP ? " is a symbolic link"
                                       : " cannot be read: " + std::string(std::strerror(errno)));
        }
        return {};
    }
    std::string text;
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that is read, even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refused = what + " is not a regular file";
    } else if (auto why = distrust_reason(st, ::geteuid(), what)) {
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

// The caller owns the stream and closes it with fclose, which closes the descriptor too.
std::FILE* open_fresh_file(const fs::path& path) {
    const int fd = create_fresh_file(path);
    std::FILE* file = ::fdopen(fd, "wb");
    // No stream took over the descriptor, so it is closed here.
    if (file == nullptr) {
        ::close(fd);
        throw std::runtime_error("Cannot write " + path.string());
    }
    return file;
}

std::optional<std::string> distrust_reason(const struct stat& st, uid_t uid,
                                           const std::string& what) {
    // Root can change anything anyway: what root owns is as safe as what we own.
    if (st.st_uid != uid && st.st_uid != 0) {
        return what + " belongs to another user (uid " + std::to_string(st.st_uid) + ", not " +
               std::to_string(uid) + ")";
    }
    // One of the two bits is enough: 0664 is refused for its group bit, 0644 passes.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return what + " can be written by other users (mode " + octal_mode(st.st_mode) + ")";
    }
    return std::nullopt;
}

void require_own_folder(const fs::path& folder) {
    // One we make now is writable by us alone, whatever the umask (0002 makes folders
    // group-writable).
    if (fs::create_directories(folder)) {
        // Runs only for a folder created just now; the mode of an existing one is left alone and
        // judged below.
        fs::permissions(folder, fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    struct stat st {};
    // lstat looks at a link itself; stat would follow it and the folder test below would pass.
    if (::lstat(folder.c_str(), &st) != 0) {
        throw std::runtime_error("Cannot inspect " + folder.string() + ": " + error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw std::runtime_error("The download folder " + folder.string() +
                                 " is not a folder (a link?): refused");
    }
    if (auto why = distrust_reason(st, ::geteuid(), "The download folder " + folder.string())) {
        throw std::runtime_error(*why + ": refused");
    }
}

int create_fresh_file(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            throw std::runtime_error(path.string() + " is not a regular file: refused");
        }
        // ENOENT means the name vanished since lstat, which is the state wanted here.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw std::runtime_error("Cannot replace " + path.string() + ": " + error_text(errno));
        }
    }
    // O_EXCL makes the open fail if something has appeared at the name since the removal, so the
    // descriptor always belongs to a file created by this call.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("Cannot write " + path.string() + ": " + error_text(errno));
    }
    return fd;
}

}  // namespace parlomi::launcher

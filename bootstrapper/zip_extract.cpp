/*
 * Unpacks a zip archive, or one embedded in a larger file, through libzip. open_archive turns the
 * location into a read-only archive handle, and extract_zip then takes the entries in order: it
 * reads the Unix mode, refuses links, reduces the name with confined_entry_path and creates a
 * folder or streams the content into a new file. Failures leave as exceptions, with the two closer
 * types releasing the libzip handles on the way out. Entries extracted before a failure stay on
 * disk.
 */
#include "zip_extract.h"

#include <zip.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "path_text.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

// The file-type and permission bits a Unix archiver records (they mean the same everywhere).
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr std::uint32_t kTypeFolder = 0040000;
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

struct ArchiveCloser {
    // Discarding closes the archive without writing anything back, which suits a handle that is
    // only read.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Copies the message before zip_error_fini, which frees the storage the message may lie in. The
// error must not be read again afterwards.
std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

std::unique_ptr<zip_t, ArchiveCloser> open_archive(const ZipLocation& where) {
    zip_error_t error;
    zip_error_init(&error);
    // A length of -1 tells libzip to read from the offset to the end of the file.
    const zip_int64_t length = where.length ? static_cast<zip_int64_t>(*where.length) : -1;
#ifdef _WIN32
    // The UTF-16 name: a folder named outside the code page is opened as well.
    zip_source_t* source =
        zip_source_win32w_create(where.file.c_str(), where.offset, length, &error);
#else
    zip_source_t* source = zip_source_file_create(where.file.c_str(), where.offset, length, &error);
#endif
    if (source == nullptr) {
        throw std::runtime_error("Cannot read " + path_text(where.file) + ": " +
                                 zip_error_text(&error));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // A successful open takes over the source; after a failed one it still belongs to this
        // function and has to be freed here.
        zip_source_free(source);
        throw std::runtime_error("Cannot open the archive " + path_text(where.file) + ": " +
                                 zip_error_text(&error));
    }
    zip_error_fini(&error);
    return std::unique_ptr<zip_t, ArchiveCloser>(archive);
}

}  // namespace

// Builds the path from the name's usable components only. "C:\dir\..\a.txt" becomes
// "/dir/../a.txt" once separators and drive are handled, then "dir/a.txt": ".." is dropped, not
// resolved against the component before it.
fs::path confined_entry_path(const std::string& entry_name) {
    std::string name = entry_name;
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (name.size() >= 2 && name[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(name[0])) != 0) {
        name.erase(0, 2);
    }
    fs::path result;
    std::size_t pos = 0;
    // The position may equal the size, as after the last slash of "a/"; that round yields an empty
    // part, and the next position, size + 1, ends the loop.
    while (pos <= name.size()) {
        std::size_t next = name.find('/', pos);
        if (next == std::string::npos) {
            next = name.size();
        }
        const std::string part = name.substr(pos, next - pos);
        if (!part.empty() && part != "." && part != "..") {
            result /= text_path(part);
        }
        pos = next + 1;
    }
    return result;
}

void extract_zip(const ZipLocation& where, const fs::path& target, const EntryProgress& progress) {
    auto archive = open_archive(where);
    fs::create_directories(target);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        throw std::runtime_error("Cannot read the archive " + path_text(where.file));
    }
    const auto total = static_cast<std::uint64_t>(count);
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t i = 0; i < total; ++i) {
        const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (raw_name == nullptr) {
            throw std::runtime_error("Cannot read entry " + std::to_string(i) + " of the archive");
        }
        const std::string name = raw_name;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), i, 0, &opsys, &attributes);
        // Unix archivers keep the mode in the upper 16 bits. 0x81A40000 gives 0100644: the type
        // bits 0100000 are neither link nor folder, and the permissions are 0644. For other
        // systems the mode is 0, so no type or permission is taken from it.
        const std::uint32_t mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        if ((mode & kTypeMask) == kTypeLink) {
            throw std::runtime_error("The archive holds a symbolic link, which is refused: " +
                                     name);
        }
        const fs::path relative = confined_entry_path(name);
        const bool is_folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        // A name such as "../" leaves no path; nothing is created for it, but it still counts in
        // the progress below.
        if (!relative.empty()) {
            const fs::path dest = target / relative;
            if (is_folder || (mode & kTypeMask) == kTypeFolder) {
                fs::create_directories(dest);
            } else {
                fs::create_directories(dest.parent_path());
                std::unique_ptr<zip_file_t, EntryCloser> entry(
                    zip_fopen_index(archive.get(), i, 0));
                if (!entry) {
                    throw std::runtime_error("Cannot read " + name +
                                             " from the archive: " + zip_strerror(archive.get()));
                }
                // Replace rather than write through: an existing file may be a link or in use.
                std::error_code ec;
                // An error here is ignored, since a file that cannot be replaced shows up when the
                // open below fails.
                fs::remove(dest, ec);
                // Cleared so that the message below does not report an error left by an earlier
                // call.
                errno = 0;
                std::ofstream out(dest, std::ios::binary | std::ios::trunc);
                if (!out) {
                    throw std::runtime_error("Cannot write " + path_text(dest) + ": " +
                                             std::strerror(errno));
                }
                for (;;) {
                    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
                    if (n < 0) {
                        throw std::runtime_error("Cannot read " + name + " from the archive: " +
                                                 zip_file_strerror(entry.get()));
                    }
                    if (n == 0) {
                        break;
                    }
                    out.write(buffer.data(), n);
                }
                // Closing flushes the last buffered bytes, so the stream is tested only
                // afterwards; this also catches earlier failed writes, which leave the stream in a
                // failed state.
                out.close();
                if (!out) {
                    throw std::runtime_error("Cannot write " + path_text(dest));
                }
                // Windows has no permission bits to keep.
                if (!kWindows && (mode & 0777) != 0) {
                    fs::permissions(dest, static_cast<fs::perms>(mode & 0777),
                                    fs::perm_options::replace);
                }
            }
        }
        if (progress) {
            progress(i, total);
        }
    }
}

}  // namespace parlomi::launcher

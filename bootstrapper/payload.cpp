/*
 * Locates the zip archive appended to an executable from the 16-byte trailer at its end, and
 * deletes an unpack folder when its owner goes away.
 */
#include "payload.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace parlomi::launcher {
namespace fs = std::filesystem;

std::optional<ZipLocation> find_payload(const fs::path& executable) {
    std::ifstream in(executable, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    constexpr std::uint64_t kTrailer = 16;
    if (size < kTrailer) {
        return std::nullopt;
    }
    in.seekg(static_cast<std::streamoff>(size - kTrailer));
    unsigned char trailer[kTrailer];
    in.read(reinterpret_cast<char*>(trailer), kTrailer);
    if (!in || std::memcmp(trailer + 8, kPayloadMarker, 8) != 0) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    // Little-endian, so the highest byte, trailer[7], goes in first.
    for (int i = 7; i >= 0; --i) {
        length = (length << 8) | trailer[i];
    }
    // Keeps the offset below from wrapping. A file of 5000 bytes with length 1000 gives offset
    // 3984.
    if (length == 0 || length > size - kTrailer) {
        return std::nullopt;
    }
    return ZipLocation{executable, size - kTrailer - length, length};
}

UnpackFolder::~UnpackFolder() {
    remove();
}

// Errors are dropped because the destructor calls this; the cleared path makes a second call
// harmless.
void UnpackFolder::remove() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        path_.clear();
    }
}

}  // namespace parlomi::launcher

#pragma once
// Whole-file reading with a size cap (model folders are untrusted).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace parlomi::ct2 {

inline constexpr uint64_t kMaxTextFileBytes = 64ull << 20;

// False when the file is missing, unreadable or larger than the cap.
inline bool read_text_file(const std::filesystem::path& file, std::string& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return false;
    }
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxTextFileBytes) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return false;
    }
    out = buffer.str();
    return true;
}

}  // namespace parlomi::ct2

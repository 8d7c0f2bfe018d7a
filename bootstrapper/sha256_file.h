#pragma once
// SHA-256 of a file's content, in lower-case hex. Throws std::runtime_error when the file cannot
// be read.
#include <filesystem>
#include <string>

namespace parlomi::launcher {

std::string sha256_file(const std::filesystem::path& path);

}  // namespace parlomi::launcher

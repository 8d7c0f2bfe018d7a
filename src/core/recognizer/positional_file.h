#pragma once
// A file opened for reading at given offsets, by several threads at once: pread on POSIX
// systems, ReadFile with an offset on Windows (where the path is opened by its UTF-16 name).

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace parlomi::ct2 {

class PositionalFile {
  public:
    // Throws std::system_error ("cannot open <path>: <reason>") when the file cannot be opened
    // or its size read.
    explicit PositionalFile(const std::filesystem::path& path);
    ~PositionalFile();
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;

    std::uint64_t size() const { return size_; }

    // Reads up to `n` bytes at `offset` into `dst`; returns how many were read, 0 at the end of
    // the file. Throws std::system_error.
    std::size_t read_at(std::uint64_t offset, void* dst, std::size_t n) const;

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
};

}  // namespace parlomi::ct2

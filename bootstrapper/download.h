#pragma once
// One file fetched over HTTP(S) with a per-block progress callback.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace parlomi::launcher {

// The body is read in blocks of this size; the progress callback counts them.
inline constexpr std::int64_t kDownloadBlockSize = 8192;

// Called once when the transfer starts (block count 0), then after every block read. The total
// is the length the server announced, or -1 when it announced none.
using BlockProgress =
    std::function<void(std::int64_t block_count, std::int64_t block_size, std::int64_t total_size)>;

// Fetches `url` into `dest`, a new file (mode 0600) that replaces whatever regular file or link
// was there without writing through it (see create_fresh_file). Throws std::runtime_error on a network
// failure, an error status, or a body shorter than the announced length; a partly written file
// stays.
void fetch_to_file(const std::string& url, const std::filesystem::path& dest,
                   const BlockProgress& progress);

// What a progress update shows: the bar's percent and the detail line. Empty when the total
// is unknown (the bar and the detail line then stay as they were).
struct ProgressView {
    int percent = 0;
    std::string detail;  // "{done:.1f} / {total:.1f} MB"
};
std::optional<ProgressView> progress_view(std::int64_t block_count, std::int64_t block_size,
                                          std::int64_t total_size);

}  // namespace parlomi::launcher

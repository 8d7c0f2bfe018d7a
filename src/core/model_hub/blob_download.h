#pragma once
// Fetches one file of a repository into the cache's blobs/ folder. The bytes go to
// blobs/<etag>.incomplete, which an interrupted download leaves behind so that the next
// attempt (in this call or a later fetch) resumes with a range request. The file becomes
// blobs/<etag> only when its size and digest match what the hub announced.

#include "fetch_progress.h"
#include "hub_client.h"

#include <cstdint>
#include <filesystem>

namespace parlomi {

struct BlobTransferStats {
    std::uint64_t bytes_received = 0;
    double hashing_cpu_seconds = 0.0;
};

// Throws ModelFetchError: Integrity for a digest or size mismatch (the partial file is then
// removed), Unreachable when the retries are used up, Cancelled, Storage, or the HTTP error
// kinds.
void download_blob(HubClient& client, const HubFile& file, const std::filesystem::path& blob,
                   const std::filesystem::path& incomplete, const RetryPolicy& retries,
                   FetchProgress& progress, BlobTransferStats& stats);

}  // namespace parlomi

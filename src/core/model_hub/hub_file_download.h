#pragma once
// Fetching a single file of a hub repository to a path of our choosing (the language model's
// GGUF file, for one). The bytes travel through a small hub cache beside the destination
// (`.hub-cache/`), so an interrupted download resumes with a range request, and the file is
// moved into place only after its size and digest matched what the hub announced.

#include "model_download.h"

#include <filesystem>
#include <string>

namespace parlomi {

// Fetches `filename` from `repo_id` (revision "main") to `destination`. A destination that
// already has the announced size is kept as it is. Offline, an existing destination is
// returned unchecked. Throws ModelFetchError.
std::filesystem::path download_hub_file(const std::string& repo_id, const std::string& filename,
                                        const std::filesystem::path& destination,
                                        const FetchOptions& options = {});

}  // namespace parlomi

#pragma once
// Fetching Whisper models from the model hub into a models folder, in the hub's cache layout
// (models--Systran--faster-whisper-<size>/, see hub_cache.h), and finding them there again.
//
// The hub's address, token and offline switch come from HF_ENDPOINT, HF_TOKEN and
// HF_HUB_OFFLINE (hub_environment.h) unless the options name them.

#include "fetch_error.h"
#include "fetch_progress.h"
#include "http_session.h"
#include "hub_client.h"
#include "hub_environment.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace parlomi {

struct FetchStats {
    int requests = 0;  // HTTP requests sent to the hub and its download servers
    std::uint64_t bytes_downloaded = 0;
    double hashing_cpu_seconds = 0.0;
};

struct FetchOptions {
    std::optional<HubEnvironment> environment;  // default: read from the process environment
    // Bytes done and in all across the model's files; called on the fetching thread.
    ProgressCallback on_progress;
    // Stops the fetch soon after a request; it then throws ModelFetchError (Cancelled) and
    // leaves what it downloaded for the next fetch to resume.
    std::stop_token stop;
    HttpTimeouts timeouts;
    RetryPolicy retries;
    FetchStats* stats = nullptr;  // filled in when given, also when the fetch fails
    // A repair: files already on disk are checked against the sizes and digests the hub names,
    // and those that differ are downloaded again. The damaged file stays in place until its
    // replacement is complete and verified.
    bool verify_present = false;
};

// Fetches the model files of `size` (config.json, preprocessor_config.json, model.bin,
// tokenizer.json, vocabulary.*, those that the repository has) from Systran/faster-whisper-<size>
// into `output_folder` and returns the snapshot folder that holds them.
//
// A complete snapshot of the hub's current commit costs one small request; offline, or when
// the hub cannot be reached, a complete snapshot on disk is returned as it is. Two fetches of
// one size (threads or processes) take turns. Throws ModelFetchError.
std::filesystem::path download_model(std::string_view size,
                                     const std::filesystem::path& output_folder,
                                     const FetchOptions& options = {});

// The folder to load for a size name: the complete copy in the hub cache of `download_root`
// when there is one (no network), else a fetch into `download_root`, unless
// `local_files_only` is on or the process is offline. Throws ModelFetchError.
std::filesystem::path resolve_model_folder(std::string_view size,
                                           const std::filesystem::path& download_root,
                                           bool local_files_only, const FetchOptions& options = {});

}  // namespace parlomi

/*
 * Brings one repository file to a path the caller names. Offline, a non-empty file already there
 * is accepted; otherwise fetch() takes the repository's lock, asks the hub for the commit and then
 * for the file's size and etag, and stops early if the destination already has that size. If not,
 * the blob is downloaded, or reused from an earlier run, and renamed onto the destination. File
 * system and system errors reach the caller as ModelFetchError of kind Storage.
 */
#include "hub_file_download.h"

#include "blob_download.h"
#include "file_lock.h"
#include "hub_cache.h"
#include "logging.h"

#include <algorithm>
#include <system_error>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

using Kind = ModelFetchError::Kind;

// Missing, unreadable and non-regular paths give 0, the same as an empty file, so callers read 0
// as "nothing usable here".
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return 0;
    }
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

fs::path fetch(const std::string& repo_id, const std::string& filename,
               const fs::path& destination, const FetchOptions& options,
               HubEnvironment environment) {
    const fs::path cache = destination.parent_path() / ".hub-cache";
    HubCacheRepo repo(cache, repo_id);
    // Held until fetch() returns. The size check on the destination comes after it, so a fetch
    // that had to wait finds the other's finished file and downloads nothing.
    FileLock lock(repo.lock_path(), options.stop,
                  [&] { log_info("Waiting for another download of {} to finish...", filename); });

    HubClient client(std::move(environment), options.timeouts, options.retries, options.stop);
    BlobTransferStats transfer;
    // The destructor adds the counters on return and on a throw alike. It is declared after client
    // and transfer, so it runs while both still exist.
    struct StatsGuard {
        const FetchOptions& options;
        const HubClient& client;
        const BlobTransferStats& transfer;
        ~StatsGuard() {
            if (options.stats != nullptr) {
                options.stats->requests += client.requests_sent();
                options.stats->bytes_downloaded += transfer.bytes_received;
                options.stats->hashing_cpu_seconds += transfer.hashing_cpu_seconds;
            }
        }
    } stats_guard{options, client, transfer};

    const RepoRevision revision = client.revision(repo_id);
    if (std::find(revision.files.begin(), revision.files.end(), filename) ==
        revision.files.end()) {
        throw ModelFetchError(Kind::NotFound, repo_id + " has no file " + filename + " at commit " +
                                                  revision.commit + ".");
    }
    // Asks at the resolved commit, not at a branch name, so size and etag belong to the commit
    // whose file list was just checked.
    const HubFile file = client.file(repo_id, revision.commit, filename);
    FetchProgress progress(options.on_progress);
    progress.set_total(file.size);
    // The second condition matters for an announced size of 0, which a missing destination would
    // otherwise match.
    if (size_or_zero(destination) == file.size && file.size > 0) {
        progress.add(file.size);
        progress.report();
        log_info("{} is up to date at {}", filename, destination.string());
        return destination;
    }

    log_info("Fetching {} from {} into {}", filename, repo_id, destination.string());
    const fs::path blob = repo.blob_path(file.etag);
    // A blob of the right size can remain from a run that ended before the rename; it is used
    // without another transfer.
    if (size_or_zero(blob) != file.size) {
        progress.report();
        download_blob(client, file, blob, repo.incomplete_path(file.etag), options.retries,
                      progress, transfer);
    } else {
        progress.add(file.size);
    }
    fs::create_directories(destination.parent_path());
    // This moves the blob out of the cache, so later runs recognise the file by the destination's
    // size.
    fs::rename(blob, destination);
    progress.report();
    log_info("{} saved to {}", filename, destination.string());
    return destination;
}

}  // namespace

fs::path download_hub_file(const std::string& repo_id, const std::string& filename,
                           const fs::path& destination, const FetchOptions& options) {
    HubEnvironment environment = options.environment.value_or(HubEnvironment::from_environment());
    if (environment.offline) {
        if (size_or_zero(destination) > 0) {
            return destination;
        }
        throw ModelFetchError(Kind::Offline, "HF_HUB_OFFLINE is set and " + filename +
                                                 " is not at " + destination.string() + ".");
    }
    try {
        return fetch(repo_id, filename, destination, options, std::move(environment));
    } catch (const fs::filesystem_error& e) {
        throw ModelFetchError(Kind::Storage, "Cannot store " + filename + " at " +
                                                 destination.string() + ": " + e.what());
    } catch (const std::system_error& e) {
        throw ModelFetchError(Kind::Storage, "Cannot store " + filename + " at " +
                                                 destination.string() + ": " + e.what());
    }
}

}  // namespace parlomi

/*
 * Fetches a Whisper model into a hub cache folder and finds it there again. A size name is first
 * turned into a repository id; then either a complete cached snapshot is returned or a Fetch
 * object does the work under the repository's lock. Fetch::run() resolves the current commit,
 * sorts its model files into present, missing and damaged, downloads the blobs it lacks, links
 * them into the snapshot folder and last records the commit in the ref. resolve_model_folder
 * prefers the disk, while download_model asks the hub first unless offline.
 */
#include "model_download.h"

#include "blob_download.h"
#include "content_digest.h"
#include "file_lock.h"
#include "hub_cache.h"
#include "logging.h"
#include "model_names.h"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

using Kind = ModelFetchError::Kind;

// Checks the form of the name before looking it up, so a malformed size and an unknown one get
// different messages, both of kind InvalidSize. The second message lists the known sizes.
std::string require_repo_id(std::string_view size) {
    if (!is_valid_model_size(size)) {
        throw ModelFetchError(Kind::InvalidSize, "Invalid model size '" + std::string(size) +
                                                     "': it must be a plain name such as small.");
    }
    const auto repo_id = whisper_repo_id(size);
    if (!repo_id) {
        std::string known;
        for (const auto& name : known_whisper_sizes()) {
            known += (known.empty() ? "" : ", ") + name;
        }
        throw ModelFetchError(Kind::InvalidSize, "Unknown model size '" + std::string(size) +
                                                     "'. Known sizes: " + known + ".");
    }
    return *repo_id;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The size is that of a link's target, so a snapshot entry that links to a blob reports the blob's
// size. Errors give 0.
std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Whether the file on disk is the one the hub describes: its size, and its digest where the
// hub names one.
bool matches_hub(const fs::path& path, const HubFile& file) {
    // The cheap comparison goes first, so a truncated file is rejected without being read.
    if (file_size_or_zero(path) != file.size) {
        return false;
    }
    // Without a digest to compare, equal size is the whole test.
    auto digest = ContentDigest::for_etag(file.etag, file.size);
    if (!digest) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and ends the loop, but its bytes still count through
    // gcount(): a file of 2.5 MiB is hashed as 1 MiB, 1 MiB and 0.5 MiB.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest->update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return digest->finish() == digest->expected();
}

// The state of one download, used for a single run(). It keeps a reference to the caller's
// options, which must therefore outlive it.
class Fetch {
  public:
    Fetch(std::string repo_id, const fs::path& output_folder, const FetchOptions& options,
          HubEnvironment environment)
        : repo_id_(std::move(repo_id)),
          output_folder_(output_folder),
          options_(options),
          repo_(output_folder, repo_id_),
          client_(std::move(environment), options.timeouts, options.retries, options.stop),
          progress_(options.on_progress) {}

    // Adding the counters here covers the exits of run() by return and by exception. They are
    // added to what the caller's FetchStats already holds, so one object can sum several fetches.
    ~Fetch() {
        if (options_.stats != nullptr) {
            options_.stats->requests += client_.requests_sent();
            options_.stats->bytes_downloaded += transfer_.bytes_received;
            options_.stats->hashing_cpu_seconds += transfer_.hashing_cpu_seconds;
        }
    }

    fs::path run() {
        // Taken before the commit is asked for and the snapshot inspected, so a fetch that waited
        // sees the files the other one published. It is released when run() ends.
        FileLock lock(repo_.lock_path(), options_.stop, [&] {
            log_info("Waiting for another download of {} to finish...", repo_id_);
        });

        RepoRevision revision;
        try {
            revision = client_.revision(repo_id_);
        } catch (const ModelFetchError& e) {
            // Just this kind falls back to the disk. Other errors are thrown on even when a cached
            // snapshot exists, and so is this one when there is none.
            if (e.kind() == Kind::Unreachable) {
                if (const auto cached = repo_.find_complete_snapshot()) {
                    log_warning("{} Using the cached copy at {}", e.what(), cached->string());
                    return *cached;
                }
            }
            throw;
        }

        std::vector<std::string> wanted;
        std::copy_if(revision.files.begin(), revision.files.end(), std::back_inserter(wanted),
                     [](const std::string& name) { return is_whisper_model_file(name); });
        // Checked before anything is downloaded, so a repository without the weights fails here
        // instead of leaving a snapshot that cannot be loaded.
        if (std::find(wanted.begin(), wanted.end(), "model.bin") == wanted.end()) {
            throw ModelFetchError(Kind::NotFound, repo_id_ + " holds no Whisper model (no " +
                                                      "model.bin at commit " + revision.commit +
                                                      ").");
        }

        const fs::path snapshot = repo_.snapshot_folder(revision.commit);
        std::vector<std::string> missing;
        std::vector<std::string> damaged;  // on disk, and not what the hub has
        std::uint64_t present_bytes = 0;
        for (const auto& name : wanted) {
            // The order of the tests saves work: an absent file needs no comparison, and the hub
            // is asked about a present one only when verify_present is on.
            if (!is_file(snapshot / name)) {
                missing.push_back(name);
            } else if (options_.verify_present &&
                       !matches_hub(snapshot / name,
                                    client_.file(repo_id_, revision.commit, name))) {
                log_warning("{} of {} is damaged; downloading it again.", name, repo_id_);
                // A damaged file goes into both lists: missing gets it fetched, and damaged keeps
                // its old blob from being reused because the size happens to match.
                damaged.push_back(name);
                missing.push_back(name);
            } else {
                present_bytes += file_size_or_zero(snapshot / name);
            }
        }
        if (missing.empty()) {
            // The files can be complete while the ref names another commit, for example when an
            // earlier run ended between publishing the snapshot and writing the ref. The ref is
            // brought up to date here.
            if (repo_.read_ref() != revision.commit) {
                repo_.write_ref(revision.commit);
            }
            log_info("Model {} is up to date at {}", repo_id_, snapshot.string());
            return snapshot;
        }

        log_info("Fetching model {} ({} of {} files) into {}", repo_id_, missing.size(),
                 wanted.size(), output_folder_.string());
        std::vector<HubFile> files;
        // The total covers the whole model, not just this transfer: with 3 MB present and 484 MB
        // missing it is 487 MB, and progress starts at 3.
        std::uint64_t total = present_bytes;
        for (const auto& name : missing) {
            files.push_back(client_.file(repo_id_, revision.commit, name));
            total += files.back().size;
        }
        progress_.set_total(total);
        progress_.add(present_bytes);
        // Blobs that need no transfer are counted before the first report, so progress starts from
        // what is already on disk. The test mirrors the one that decides on downloading below.
        for (const auto& file : files) {
            if (file_size_or_zero(repo_.blob_path(file.etag)) == file.size &&
                is_file(repo_.blob_path(file.etag)) &&
                std::find(damaged.begin(), damaged.end(), file.name) == damaged.end()) {
                progress_.add(file.size);  // fetched before for another commit
            }
        }
        progress_.report();

        std::vector<std::pair<std::string, std::string>> links;
        for (const auto& file : files) {
            const fs::path blob = repo_.blob_path(file.etag);
            // Set for a file that failed verification; it forces a download even if a blob of the
            // right size exists.
            const bool redo = std::find(damaged.begin(), damaged.end(), file.name) != damaged.end();
            if (redo || !(is_file(blob) && file_size_or_zero(blob) == file.size)) {
                // Into the .incomplete file, verified, then moved over the damaged blob.
                download_blob(client_, file, blob, repo_.incomplete_path(file.etag),
                              options_.retries, progress_, transfer_);
            }
            if (redo && !fs::is_symlink(snapshot / file.name)) {
                // A copy in the snapshot (no links here), or a link to another blob: replaced
                // by a link to the verified blob.
                fs::remove(snapshot / file.name);
            } else if (redo && fs::read_symlink(snapshot / file.name).filename() != file.etag) {
                // Reading the link is valid here because the branch above took the entries that
                // are not links. A link that already names this etag stays, since the blob under
                // it has just been replaced.
                fs::remove(snapshot / file.name);
            }
            // Reused blobs are listed too, as they still need an entry in this commit's snapshot.
            links.emplace_back(file.name, file.etag);
        }
        // The snapshot is published before the ref is written, so an interruption between the two
        // leaves the ref on its previous value and not on a commit whose files are still absent.
        repo_.publish_snapshot(revision.commit, links);
        repo_.write_ref(revision.commit);
        progress_.report();
        log_info("Model {} saved to {}", repo_id_, snapshot.string());
        return snapshot;
    }

  private:
    std::string repo_id_;
    fs::path output_folder_;
    // A reference, not a copy: stats, the stop token and verify_present are read from it during
    // run() and in the destructor.
    const FetchOptions& options_;
    // Built from repo_id_, so it must stay declared after it: members are initialized in
    // declaration order.
    HubCacheRepo repo_;
    HubClient client_;
    FetchProgress progress_;
    BlobTransferStats transfer_;
};

}  // namespace

fs::path download_model(std::string_view size, const fs::path& output_folder,
                        const FetchOptions& options) {
    const std::string repo_id = require_repo_id(size);
    HubEnvironment environment = options.environment.value_or(HubEnvironment::from_environment());
    if (environment.offline) {
        // Offline, the snapshot is returned without taking the lock or creating an HTTP client.
        if (const auto cached = HubCacheRepo(output_folder, repo_id).find_complete_snapshot()) {
            return *cached;
        }
        throw ModelFetchError(Kind::Offline, "HF_HUB_OFFLINE is set and " + repo_id +
                                                 " is not in the cache at " +
                                                 output_folder.string() + ".");
    }
    try {
        // The temporary is destroyed while an exception unwinds, so the statistics are already
        // added when a handler below runs.
        return Fetch(repo_id, output_folder, options, std::move(environment)).run();
    } catch (const fs::filesystem_error& e) {
        throw ModelFetchError(Kind::Storage, "Cannot store " + repo_id + " in " +
                                                 output_folder.string() + ": " + e.what());
    } catch (const std::system_error& e) {
        throw ModelFetchError(Kind::Storage, "Cannot store " + repo_id + " in " +
                                                 output_folder.string() + ": " + e.what());
    }
}

// Unlike download_model, this returns a complete cached snapshot without asking the hub for a
// newer commit. The network is used only when the cache has none and neither switch forbids it.
fs::path resolve_model_folder(std::string_view size, const fs::path& download_root,
                              bool local_files_only, const FetchOptions& options) {
    const std::string repo_id = require_repo_id(size);
    if (const auto cached = HubCacheRepo(download_root, repo_id).find_complete_snapshot()) {
        return *cached;
    }
    // An environment given in the options wins outright; the process environment is read only when
    // there is none.
    const bool offline = options.environment ? options.environment->offline
                                             : HubEnvironment::from_environment().offline;
    if (local_files_only || offline) {
        throw ModelFetchError(
            Kind::Offline, "Model " + std::string(size) + " is not in " + download_root.string() +
                               " and fetching is off (" +
                               (local_files_only ? "local files only" : "HF_HUB_OFFLINE") + ").");
    }
    return download_model(size, download_root, options);
}

}  // namespace parlomi

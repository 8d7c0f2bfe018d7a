/*
 * Locates and builds snapshots of one repository in the on-disk cache. An object holds just two
 * paths, so what its methods share is the folder tree itself. publish_snapshot links already
 * stored blobs into a snapshot through link_blob, and write_ref records a commit under a name.
 * find_complete_snapshot goes the other way: it reads that name back through read_ref and falls
 * back on a scan when it leads to no loadable model. New entries are built under temporary names
 * and renamed into place.
 */
#include "hub_cache.h"

#include "atomic_file.h"
#include "model_names.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

bool is_commit_hash(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'a' && c <= 'f');
           });
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links: a dangling link is no file
}

// A name that no other writer picks at the same time.
std::string unique_suffix() {
    // The seed tells processes apart and the counter tells threads and calls within one process
    // apart: with a seed of 7 the names run "7-0", "7-1" and so on.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    return std::to_string(seed) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

bool snapshot_has_model_files(const fs::path& snapshot) {
    return is_file(snapshot / "config.json") && is_file(snapshot / "model.bin") &&
           (is_file(snapshot / "vocabulary.json") || is_file(snapshot / "vocabulary.txt"));
}

// Both paths come from the same folder name, but the lock file lies outside the repository folder,
// so removing that folder leaves the lock in place.
HubCacheRepo::HubCacheRepo(const fs::path& cache_folder, const std::string& repo_id)
    : folder_(cache_folder / hub_cache_folder_name_for_repo(repo_id)),
      lock_path_(cache_folder / ".locks" / (hub_cache_folder_name_for_repo(repo_id) + ".lock")) {}

fs::path HubCacheRepo::blob_path(const std::string& etag) const {
    return folder_ / "blobs" / etag;
}

fs::path HubCacheRepo::incomplete_path(const std::string& etag) const {
    return folder_ / "blobs" / (etag + ".incomplete");
}

fs::path HubCacheRepo::snapshot_folder(const std::string& commit) const {
    return folder_ / "snapshots" / commit;
}

std::optional<std::string> HubCacheRepo::read_ref(const std::string& name) const {
    std::ifstream in(folder_ / "refs" / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Trailing white space is dropped first, so a hash followed by a newline still counts.
    // Anything else that is not 40 lower-case hex digits reads as no ref, which keeps stray text
    // from becoming a folder name in snapshot_folder.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    if (!is_commit_hash(text)) {
        return std::nullopt;
    }
    return text;
}

void HubCacheRepo::write_ref(const std::string& commit, const std::string& name) const {
    fs::create_directories(folder_ / "refs");
    write_file_atomically(folder_ / "refs" / name, commit);
}

std::optional<fs::path> HubCacheRepo::find_complete_snapshot() const {
    if (const auto commit = read_ref()) {
        const fs::path snapshot = snapshot_folder(*commit);
        if (snapshot_has_model_files(snapshot)) {
            return snapshot;
        }
    }
    // A missing snapshots folder sets `ec`, so the loop body never runs and the result is empty.
    std::error_code ec;
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (fs::directory_iterator it(folder_ / "snapshots", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_directory(ec) || !snapshot_has_model_files(it->path())) {
            continue;
        }
        const auto time = fs::last_write_time(it->path(), ec);
        // The first complete snapshot is taken whatever its time, so one whose time cannot be read
        // is still found; later ones must be strictly newer.
        if (!best || time > best_time) {
            best = it->path();
            best_time = time;
        }
    }
    return best;
}

void HubCacheRepo::link_blob(const fs::path& link, const std::string& etag) const {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "." + std::string.
    std::string name = ".";
    name += link.filename().string();
    name += ".tmp-";
    name += unique_suffix();
    const fs::path temporary = link.parent_path() / name;
    std::error_code ec;
    // The target is resolved from the link's own folder: from snapshots/<commit>/ two steps up is
    // the repository folder. Creating the link does not check that the blob exists, whereas the
    // fallbacks below open the blob by its full path and need it there.
    fs::create_symlink(fs::path("..") / ".." / "blobs" / etag, temporary, ec);
    if (ec) {
        // No symbolic links here (a Windows account without the right): a hard link, else a
        // copy, still gives a complete snapshot.
        fs::create_hard_link(blob_path(etag), temporary, ec);
        if (ec) {
            fs::copy_file(blob_path(etag), temporary, fs::copy_options::overwrite_existing);
        }
    }
    // Renaming replaces whatever stands at `link`, a dangling link included, so readers don't meet
    // a half-written copy.
    fs::rename(temporary, link, ec);
    if (ec) {
        fs::remove(temporary);
        throw std::system_error(ec, "cannot place " + link.string());
    }
}

void HubCacheRepo::publish_snapshot(
    const std::string& commit,
    const std::vector<std::pair<std::string, std::string>>& files) const {
    const fs::path snapshot = snapshot_folder(commit);
    std::error_code ec;
    if (!fs::exists(snapshot, ec)) {
        // Assembled at the same depth as snapshots/<commit>, so the relative links stay right
        // after the move.
        const fs::path staging_root = folder_ / ".staging";
        const fs::path staging = staging_root / (commit + "-" + unique_suffix());
        fs::create_directories(staging);
        try {
            for (const auto& [name, etag] : files) {
                link_blob(staging / name, etag);
            }
            fs::create_directories(snapshot.parent_path());
            fs::rename(staging, snapshot, ec);
        } catch (...) {
            // The error code overload keeps a failed cleanup from replacing the exception that is
            // being passed on.
            fs::remove_all(staging, ec);
            throw;
        }
        if (!ec) {
            fs::remove(staging_root, ec);  // only when empty
            return;
        }
        // Someone else published this commit meanwhile: add the files to theirs.
        fs::remove_all(staging, ec);
        fs::remove(staging_root, ec);
    }
    // Also reached when the snapshot existed from the start. Files that resolve are left alone;
    // missing ones and dangling links are placed one by one.
    for (const auto& [name, etag] : files) {
        if (!is_file(snapshot / name)) {
            link_blob(snapshot / name, etag);
        }
    }
}

}  // namespace parlomi

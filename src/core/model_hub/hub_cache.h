#pragma once
// One repository in the hub's cache layout, as the hub's own client writes it:
//   <cache>/models--<owner>--<name>/
//       blobs/<etag>                 file contents, named by their digest
//       blobs/<etag>.incomplete      a download under way (resumable)
//       snapshots/<commit>/<file>    links into ../../blobs (copies where links are impossible)
//       refs/main                    the commit that "main" pointed to at the last fetch
// A folder written by the hub's own client is read the same way.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlomi {

// True when `snapshot` holds what a Whisper model needs to load: config.json, model.bin and a
// vocabulary (vocabulary.json or vocabulary.txt), each a readable file (links are followed).
bool snapshot_has_model_files(const std::filesystem::path& snapshot);

class HubCacheRepo {
  public:
    HubCacheRepo(const std::filesystem::path& cache_folder, const std::string& repo_id);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path blob_path(const std::string& etag) const;
    std::filesystem::path incomplete_path(const std::string& etag) const;
    std::filesystem::path snapshot_folder(const std::string& commit) const;
    // Taken by every fetch of this repository, in this process or another.
    std::filesystem::path lock_path() const { return lock_path_; }

    // The commit that refs/<name> names, when it is a well-formed commit hash.
    std::optional<std::string> read_ref(const std::string& name = "main") const;
    // Replaces refs/<name> atomically. Throws std::system_error.
    void write_ref(const std::string& commit, const std::string& name = "main") const;

    // A snapshot that holds a loadable model: the one refs/main names when it is complete,
    // else any complete one (the newest first). Never throws.
    std::optional<std::filesystem::path> find_complete_snapshot() const;

    // Makes snapshots/<commit>/<file> point at blobs/<etag> for every pair. When the snapshot
    // folder does not exist yet it is assembled beside snapshots/ and moved in whole, so a
    // snapshot never shows up half-built. Throws std::system_error.
    void publish_snapshot(const std::string& commit,
                          const std::vector<std::pair<std::string, std::string>>& files) const;

  private:
    void link_blob(const std::filesystem::path& link, const std::string& etag) const;

    std::filesystem::path folder_;
    std::filesystem::path lock_path_;
};

}  // namespace parlomi

/*
 * Judges whether a model folder could load and puts what is wrong into a phrase for the user; an
 * empty phrase means no problem was found. check_model_health() picks the folder, then runs the
 * structural check and, only if that passes and the caller asks, the digest check on a cache
 * snapshot. The digest check keeps its results between runs in a memo file. Checking stops at the
 * first problem, so a folder with one fault mended may show another.
 */
#include "model_health.h"

#include "content_digest.h"
#include "ct2_model_file.h"
#include "ct2_vocabulary.h"
#include "hub_cache.h"
#include "model_names.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links: a dangling one is no file
}

std::string config_problem(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return "config.json cannot be read";
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The `false` turns a parse error into a discarded value and not an exception; an array or a
    // bare number parses but is refused as well.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return "config.json does not parse";
    }
    return {};
}

}  // namespace

std::string model_folder_problem(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return "the folder " + folder.string() + " does not exist";
    }
    // Presence is tested before content, so a missing file is reported as missing and not as
    // damaged by the readers below.
    for (const char* name : {"config.json", "model.bin"}) {
        if (!is_file(folder / name)) {
            return std::string(name) + " is missing";
        }
    }
    if (!is_file(folder / "vocabulary.json") && !is_file(folder / "vocabulary.txt") &&
        !is_file(folder / "tokenizer.json")) {
        return "vocabulary.json is missing";
    }
    if (std::string problem = config_problem(folder / "config.json"); !problem.empty()) {
        return problem;
    }
    try {
        const auto source = ct2::open_file_source(folder / "model.bin");
        // The result is dropped: the reader is run for the exception it throws when the file does
        // not hold together.
        ct2::read_model_file(*source);
    } catch (const std::exception& e) {
        return std::string("model.bin is cut short or damaged (") + e.what() + ")";
    }
    try {
        if (ct2::read_vocabulary(folder).tokens.empty()) {
            return "the vocabulary is empty";
        }
    } catch (const std::exception& e) {
        return std::string("the vocabulary does not parse (") + e.what() + ")";
    }
    return {};
}

namespace {

// The blobs whose content matched their digest, by name, size and time of last change, kept
// beside the repository's folders, so that a model is hashed once and not at every start.
constexpr const char* kVerifiedFile = ".parlomi-verified";

std::string blob_key(const fs::path& blob, std::uint64_t size) {
    std::error_code ec;
    const auto changed = fs::last_write_time(blob, ec);
    // A change in any part makes a new key, so the blob is hashed again. When the time cannot be
    // read, 0 stands in for it and name and size alone decide.
    return blob.filename().string() + " " + std::to_string(size) + " " +
           std::to_string(ec ? 0 : changed.time_since_epoch().count());
}

}  // namespace

std::string snapshot_digest_problem(const fs::path& snapshot) {
    std::error_code ec;
    // A snapshot is a folder inside "snapshots" of the repository's folder, hence two levels up;
    // all snapshots of the repository share the memo.
    const fs::path memo = snapshot.parent_path().parent_path() / kVerifiedFile;
    std::set<std::string> verified;
    {
        std::ifstream in(memo);
        for (std::string line; std::getline(in, line);) {
            verified.insert(line);
        }
    }
    bool learned = false;
    std::string problem;
    std::vector<char> buffer(1 << 20);
    for (fs::directory_iterator it(snapshot, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        if (!it->is_symlink(link_ec)) {
            continue;  // a copy: its name says nothing about its content
        }
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        if (link_ec) {
            continue;
        }
        const std::uint64_t size = fs::file_size(it->path(), link_ec);
        if (link_ec) {
            continue;  // dangling: the file check tells it
        }
        auto digest = ContentDigest::for_etag(target.filename().string(), size);
        if (!digest) {
            continue;
        }
        // Resolved to the real blob, whose name goes into the key, so two snapshots that link to
        // one blob share its entry.
        const std::string key = blob_key(fs::canonical(it->path(), link_ec), size);
        if (verified.count(key) != 0) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::uint64_t read = 0;
        // A file of 2.5 MiB comes in pieces of 1, 1 and 0.5 MiB; the short last read ends the
        // loop, and gcount() keeps stale buffer bytes out of the digest.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            digest->update(buffer.data(), got);
            read += got;
        }
        if (read != size || digest->finish() != digest->expected()) {
            problem = it->path().filename().string() +
                      " does not match the model hub's digest (its content is damaged)";
            // The bad blob stays out of `verified` and is hashed again next time, while those that
            // passed before it are still saved below.
            break;
        }
        verified.insert(key);
        learned = true;
    }
    if (learned) {
        std::ofstream out(memo, std::ios::trunc);  // best effort: without it, hashed again
        for (const std::string& line : verified) {
            out << line << '\n';
        }
    }
    return problem;
}

ModelHealth check_model_health(const fs::path& models_folder, std::string_view size,
                               bool check_digests) {
    ModelHealth health;
    const auto repo_id = whisper_repo_id(size);
    if (!is_valid_model_size(size)) {
        return health;
    }
    // Fills in the result for a folder that was found; the returns that bypass it leave the
    // default, Missing, with no folder. Digests come last because they are by far the slowest
    // check.
    const auto judge = [&](const fs::path& folder, bool user_folder) {
        health.folder = folder;
        health.user_folder = user_folder;
        health.problem = model_folder_problem(folder);
        if (health.problem.empty() && check_digests && !user_folder) {
            health.problem = snapshot_digest_problem(folder);
        }
        health.condition = health.problem.empty() ? ModelHealth::Condition::Sound
                                                  : ModelHealth::Condition::Damaged;
        return health;
    };
    std::error_code ec;
    // A load takes the user's folder whenever it exists, complete or not.
    const fs::path local = models_folder / local_model_folder_name(size);
    if (fs::is_directory(local, ec)) {
        return judge(local, true);
    }
    if (!repo_id) {
        return health;
    }
    const HubCacheRepo repo(models_folder, *repo_id);
    if (const auto snapshot = repo.find_complete_snapshot()) {
        return judge(*snapshot, false);
    }
    // Snapshots without a complete set of files: the one main names, else any.
    std::optional<fs::path> partial;
    // The loop below takes whichever folder is listed first, in no set order, and does nothing
    // when the ref already gave one. Going through judge() makes a snapshot that lacks model.bin
    // Damaged, with that file named, and not Missing.
    if (const auto commit = repo.read_ref();
        commit && fs::is_directory(repo.snapshot_folder(*commit), ec)) {
        partial = repo.snapshot_folder(*commit);
    }
    for (fs::directory_iterator it(repo.folder() / "snapshots", ec), end;
         !partial && !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            partial = it->path();
        }
    }
    if (partial) {
        return judge(*partial, false);
    }
    return health;
}

// `problem` lands in the middle of the line, so it must come without a final period.
std::string damaged_model_line(std::string_view size, const std::string& problem) {
    return "The speech model " + std::string(size) + " is damaged: " + problem +
           ". Repair it in Settings -> Model Info.";
}

}  // namespace parlomi

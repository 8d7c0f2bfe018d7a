#pragma once
// Whether the Whisper model of a size is on disk in a state that can load: the folder a load
// would take (the user's faster-whisper-<size>, else the hub cache's complete snapshot) is
// checked for its files, for a model.bin whose index fits the file (a cut-short file fails
// here), for a config.json and a vocabulary that parse, and, for files of the hub cache whose
// blob names carry the hub's digest, for content that matches that digest.
//
// The checks read files but load nothing; the digest check reads every byte of the model
// (seconds for the large sizes), so callers run it off the UI thread. A file whose content
// matched is noted (by its blob's name, size and time of last change, in .parlomi-verified
// of the repository's cache folder) and not hashed again until one of them changes.

#include <filesystem>
#include <string>
#include <string_view>

namespace parlomi {

struct ModelHealth {
    enum class Condition { Missing, Sound, Damaged };
    Condition condition = Condition::Missing;
    // What is wrong, for the user: "model.bin is cut short or damaged (...)".
    std::string problem;
    // The folder a load would take; empty when missing.
    std::filesystem::path folder;
    // The folder is the user's own faster-whisper-<size> (never a download of ours).
    bool user_folder = false;

    bool damaged() const { return condition == Condition::Damaged; }
    bool sound() const { return condition == Condition::Sound; }
};

// What is wrong with a model folder (its files, model.bin's index, config.json, the
// vocabulary); empty when it looks loadable. Never throws.
std::string model_folder_problem(const std::filesystem::path& folder);

// What is wrong with the content of a hub cache snapshot: a file whose blob name is a digest
// of the hub and whose content does not match it. Empty when all match (or no digest is
// known). Never throws.
std::string snapshot_digest_problem(const std::filesystem::path& snapshot);

// The state of `size` in `models_folder`; with `check_digests`, hub cache files are hashed too.
// Never throws.
ModelHealth check_model_health(const std::filesystem::path& models_folder, std::string_view size,
                               bool check_digests);

// The line the application shows for a damaged model.
std::string damaged_model_line(std::string_view size, const std::string& problem);

}  // namespace parlomi

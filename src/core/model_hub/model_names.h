#pragma once
// Names that tie a Whisper model size to folders and hub repositories.
//
// A size becomes part of folder names, and such a folder may later be deleted, so a size is
// accepted only when it can stand as one folder name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlomi {

// True when `size` is not empty and holds neither a slash, a backslash, ".." nor a NUL byte.
bool is_valid_model_size(std::string_view size);

// "faster-whisper-<size>": a converted model folder inside the models folder.
std::string local_model_folder_name(std::string_view size);

// "Systran/faster-whisper-<size>" for the sizes that the hub publishes; empty otherwise.
std::optional<std::string> whisper_repo_id(std::string_view size);

// About how many megabytes (MB) a download of `size` takes, for the sizes the hub publishes.
std::optional<int> whisper_download_megabytes(std::string_view size);

// The sizes that whisper_repo_id knows, in order of growing model size.
const std::vector<std::string>& known_whisper_sizes();

// "models--Systran--faster-whisper-<size>": the hub cache folder of a size (also for sizes
// that the hub does not publish, so that a folder written by other means is still found).
std::string hub_cache_folder_name(std::string_view size);

// The cache folder name of any repository: "models--" + the id with "/" written as "--".
std::string hub_cache_folder_name_for_repo(std::string_view repo_id);

// True for the files a Whisper model needs from its repository: config.json,
// preprocessor_config.json, model.bin, tokenizer.json and vocabulary.* (a plain file name).
bool is_whisper_model_file(std::string_view filename);

}  // namespace parlomi

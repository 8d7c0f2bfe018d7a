#pragma once
// Whether a Whisper model size is on disk. A size can be present in two layouts inside the
// models folder:
//   faster-whisper-<size>/                  a converted model folder, complete when it holds
//                                           config.json, model.bin and vocabulary.json;
//   models--Systran--faster-whisper-<size>/ the hub cache, whose snapshots/ folder holds one
//                                           folder per fetched revision.
// These checks only look at folder entries; they open no model file and never throw.

#include <filesystem>
#include <string_view>

namespace parlomi {

// True when `folder` holds config.json, model.bin and vocabulary.json.
bool local_model_folder_complete(const std::filesystem::path& folder);

// The presence rule: the local model folder is complete, or the hub cache folder's snapshots/
// holds at least one entry. A size that cannot stand as a folder name is never present.
bool model_present(const std::filesystem::path& models_folder, std::string_view size);

}  // namespace parlomi

#pragma once
// Putting a model folder where the application looks for it, and setting a damaged one aside.
//
// A folder the user picks ("Use a model folder") is checked (model_folder_problem), then
// copied into models/faster-whisper-<size>: into a staging folder first, moved into place
// whole, so that nobody sees half a model. A folder already there is kept beside it under
// another name, never deleted. The functions block while they copy: run them off the UI thread.

#include <filesystem>
#include <optional>
#include <string>

namespace parlomi {

// The size a picked folder holds, from its name ("faster-whisper-base", a hub cache folder
// "models--Systran--faster-whisper-base" or one of its snapshots); `fallback` when the name
// tells none.
std::string size_of_model_folder(const std::filesystem::path& folder, const std::string& fallback);

// Checks `source` and puts a copy of it as the model `size` in `models_folder`. Returns what
// went wrong, empty on success.
std::string place_model_folder(const std::filesystem::path& source,
                               const std::filesystem::path& models_folder, const std::string& size);

// Moves models/faster-whisper-<size> aside (to faster-whisper-<size>.damaged, numbered when
// that exists) when it is damaged, so that a load takes the hub cache's copy. Returns where it
// went; nothing when there was nothing to move or the move failed (logged).
std::optional<std::filesystem::path> set_aside_damaged_model_folder(
    const std::filesystem::path& models_folder, const std::string& size);

}  // namespace parlomi

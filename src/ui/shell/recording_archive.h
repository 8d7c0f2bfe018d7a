#pragma once
// Keeps a copy of each recording (the setting save_recordings): a 16 kHz mono WAV file named by
// the local time of the save, in the `recordings` folder of the base folder.

#include <chrono>
#include <filesystem>
#include <vector>

namespace parlomi {

// Writes `samples` to `folder` (created when missing) as recording_YYYYMMDD_HHMMSS.wav, with a
// suffix _2, _3 … when that name is taken. Returns the file. Throws on failure.
std::filesystem::path save_recording(const std::filesystem::path& folder,
                                     const std::vector<float>& samples,
                                     std::chrono::system_clock::time_point when =
                                         std::chrono::system_clock::now());

}  // namespace parlomi

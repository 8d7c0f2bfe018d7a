#pragma once
// Audio files as 16 kHz mono float samples: 16 kHz WAV files (PCM 16-bit or float 32-bit, any
// channel count) are read directly, everything else is decoded by FFmpeg.

#include <filesystem>
#include <string>
#include <vector>

namespace parlomi {

// Returns false with `error` set when the file is not a WAV file this reader handles.
bool read_wav_16k(const std::filesystem::path& file, std::vector<float>& samples,
                  std::string& error);

// Decodes any file FFmpeg understands. Throws std::runtime_error.
std::vector<float> decode_with_ffmpeg(const std::string& ffmpeg, const std::filesystem::path& file);

}  // namespace parlomi

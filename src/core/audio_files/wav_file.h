#pragma once
// 16 kHz WAV files: the recordings the application keeps, and the quick path for audio files
// that need no decoder.

#include <filesystem>
#include <string>
#include <vector>

namespace parlomi {

// Reads a 16 kHz WAV file (PCM 16-bit or float 32-bit, any channel count, channels averaged).
// Returns false with `error` set when the file is not a WAV file this reader handles.
bool read_wav_16k(const std::filesystem::path& file, std::vector<float>& samples,
                  std::string& error);

// The bytes of a 16-bit PCM mono WAV file of `samples` (clipped to -1..1). Throws
// std::runtime_error when the recording is too long for the format.
std::string wav_pcm16_bytes(const std::vector<float>& samples, int sample_rate);

// Writes mono samples (clipped to -1..1) as a 16-bit PCM WAV file at `sample_rate`. The file
// appears under its name only once it is complete. Throws std::runtime_error.
void write_wav_pcm16(const std::filesystem::path& file, const std::vector<float>& samples,
                     int sample_rate = 16000);

}  // namespace parlomi

#pragma once
// Small random CTranslate2 Whisper models written once per test program, and audio helpers.

#include "ct2_whisper_writer.h"
#include "temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace parlomi::test {

// A 64-wide, 2+2-layer model: fast to write and load.
inline tools::WriterOptions small_model(tools::StoredType type = tools::StoredType::Float16,
                                        int n_vocab = 51865, int n_mels = 80) {
    tools::WriterOptions o;
    o.shape = {64, 2, 2, 2, n_mels, n_vocab};
    o.type = type;
    o.seed = 11;
    return o;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Spoken text as 16 kHz mono samples (espeak-ng, resampled by sox).
inline std::vector<float> speak(const std::string& text) {
    const std::string command = "espeak-ng --stdout \"" + text +
                                "\" | sox -t wav - -t raw -e floating-point -b 32 -r 16000 -c 1 -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<float> samples;
    if (pipe == nullptr) {
        return samples;
    }
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    ::pclose(pipe);
    // espeak-ng pads its output with silence: trim it, so pauses are exactly what a test adds.
    auto loud = [](float x) { return x > 0.01f || x < -0.01f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

inline std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * 16000), 0.0f);
}

}  // namespace parlomi::test

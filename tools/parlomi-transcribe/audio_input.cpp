/*
 * Turns an audio file into mono float samples at 16 kHz, by two routes that share no state. One
 * walks the chunks of a WAV file and averages its channels; it reports a file it cannot take
 * through its return value, so a caller can go on to the other route. That one runs FFmpeg in a
 * shell, reads raw floats from its output and throws on failure.
 */
#include "audio_input.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace parlomi {

namespace {

// Copied with memcpy because a header field can lie at an address not aligned for a direct read.
uint32_t le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t le16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Nothing is special to the shell between single quotes except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

// The samples are assigned after the last check, so they keep their old content whenever this
// returns false.
bool read_wav_16k(const std::filesystem::path& file, std::vector<float>& samples,
                  std::string& error) {
    std::ifstream in(file, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    char header[8];
    while (in.read(header, 8)) {
        const uint32_t size = le32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            std::vector<char> fmt(size);
            if (size < 16 || !in.read(fmt.data(), size)) {
                error = "broken WAV header";
                return false;
            }
            format = le16(fmt.data());
            channels = le16(fmt.data() + 2);
            rate = le32(fmt.data() + 4);
            bits = le16(fmt.data() + 14);
            if (format == 0xFFFE && size >= 26) {
                format = le16(fmt.data() + 24);  // extensible: the sub-format's first field
            }
        } else if (std::memcmp(header, "data", 4) == 0) {
            // A data chunk that comes before the format chunk is refused here too, since the rate
            // is still 0.
            if (rate != 16000 || channels == 0 ||
                !((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
                error = "WAV file is not 16 kHz PCM16 or float32";
                return false;
            }
            std::vector<char> data(size);
            in.read(data.data(), size);
            // A file cut short gives fewer bytes than its header promises; what was read is kept.
            data.resize(static_cast<size_t>(in.gcount()));
            const size_t frame = static_cast<size_t>(channels) * bits / 8;
            // Rounds down, dropping an incomplete last frame: 10 bytes of 16-bit stereo, at 4
            // bytes a frame, give 2 frames.
            const size_t frames = data.size() / frame;
            samples.assign(frames, 0.0f);
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (uint16_t c = 0; c < channels; ++c) {
                    const char* p = data.data() + f * frame + c * bits / 8;
                    if (format == 1) {
                        int16_t v;
                        std::memcpy(&v, p, 2);
                        // Scales to the range from -1 up to just below 1: -32768 becomes -1.0 and
                        // 16384 becomes 0.5.
                        sum += v / 32768.0f;
                    } else {
                        float v;
                        std::memcpy(&v, p, 4);
                        sum += v;
                    }
                }
                samples[f] = sum / channels;
            }
            return true;
        } else {
            // RIFF pads chunks to an even length without counting the padding: a chunk of size 5
            // takes 6 bytes.
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    error = "WAV file has no data";
    return false;
}

std::vector<float> decode_with_ffmpeg(const std::string& ffmpeg,
                                      const std::filesystem::path& file) {
    const std::string command = shell_quote(ffmpeg) + " -nostdin -loglevel error -i " +
                                shell_quote(file.string()) + " -f f32le -ac 1 -ar 16000 -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + ffmpeg);
    }
    std::vector<float> samples;
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) {
        samples.insert(samples.end(), buffer, buffer + n);
    }
    const int status = ::pclose(pipe);
    // A program the shell cannot find also ends up here, as popen succeeds once the shell itself
    // has started.
    if (status != 0) {
        throw std::runtime_error("FFmpeg (" + ffmpeg + ") could not decode " + file.string());
    }
    return samples;
}

}  // namespace parlomi

/*
 * Reads WAV files by walking their chunks until the sample data is reached, and writes them by
 * building the whole file in memory first. Header numbers pass through small little-endian
 * helpers, so they do not depend on the machine's byte order. The reader reports an unsuitable
 * file through its return value and a message, while the writers throw.
 */
#include "wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace parlomi {

namespace fs = std::filesystem;

namespace {

// Each byte becomes unsigned before it is widened: where char is signed, 0x80 would otherwise turn
// into 0xFFFFFF80 and spoil the higher bytes.
uint32_t le32(const char* p) {
    return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

uint16_t le16(const char* p) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                                 static_cast<unsigned char>(p[1]) << 8);
}

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((v >> shift) & 0xff);
    }
}

}  // namespace

bool read_wav_16k(const fs::path& file, std::vector<float>& samples, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const auto file_size = fs::file_size(file, ec);
    char riff[12];
    if (ec || !in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    // Zero means that no "fmt " chunk has been read yet; a data chunk that comes first is refused
    // because its rate is still 0.
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    char header[8];
    while (in.read(header, 8)) {
        // A chunk never reaches past the end of the file, whatever its header claims.
        const std::uint64_t left = file_size - static_cast<std::uint64_t>(in.tellg());
        // This bounds the allocations below as well: a claimed size of 0xFFFFFFFF with 1000 bytes
        // left becomes 1000.
        const std::uint64_t size = std::min<std::uint64_t>(le32(header + 4), left);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            std::vector<char> fmt(size);
            // The last field read without a further check is bits, at offsets 14 and 15, so 16
            // bytes are the minimum.
            if (size < 16 || !in.read(fmt.data(), static_cast<std::streamsize>(size))) {
                error = "broken WAV header";
                return false;
            }
            format = le16(fmt.data());
            channels = le16(fmt.data() + 2);
            rate = le32(fmt.data() + 4);
            bits = le16(fmt.data() + 14);
            // The sub-format lies at offsets 24 and 25. A shorter chunk keeps 0xFFFE as its format
            // and is refused at the data chunk.
            if (format == 0xFFFE && size >= 26) {
                format = le16(fmt.data() + 24);  // extensible: the sub-format's first field
            }
            // Chunks are padded to an even length, and the padding byte is not part of the stated
            // size.
            if (size & 1) {
                in.seekg(1, std::ios::cur);
            }
        } else if (std::memcmp(header, "data", 4) == 0) {
            // Refusing zero channels and other bit depths also keeps the frame size, a divisor
            // below, from being zero.
            if (rate != 16000 || channels == 0 ||
                !((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
                error = "WAV file is not 16 kHz PCM16 or float32";
                return false;
            }
            std::vector<char> data(size);
            in.read(data.data(), static_cast<std::streamsize>(size));
            data.resize(static_cast<size_t>(in.gcount()));
            const size_t width = bits / 8;
            const size_t frame = static_cast<size_t>(channels) * width;
            // An incomplete last frame is dropped: 10 bytes of 16-bit stereo, at 4 bytes a frame,
            // give 2 frames.
            const size_t frames = data.size() / frame;
            samples.assign(frames, 0.0f);
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (uint16_t c = 0; c < channels; ++c) {
                    const char* p = data.data() + f * frame + c * width;
                    if (format == 1) {
                        // -32768 becomes exactly -1.0, and 32767 ends just below 1.0.
                        sum += static_cast<int16_t>(le16(p)) / 32768.0f;
                    } else {
                        float v;
                        // The value is assembled as an integer and its bits are then copied, which
                        // gives the right float on either byte order and needs no aligned pointer.
                        const uint32_t raw = le32(p);
                        std::memcpy(&v, &raw, 4);
                        sum += v;
                    }
                }
                samples[f] = sum / channels;
            }
            return true;
        } else {
            in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
        }
    }
    error = "WAV file has no data";
    return false;
}

std::string wav_pcm16_bytes(const std::vector<float>& samples, int sample_rate) {
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
    // Both size fields have 32 bits, and the RIFF one counts 36 header bytes besides the samples;
    // without this check they would wrap. At 16 kHz the limit is about 37 hours.
    if (data_bytes > 0xFFFFFFFFull - 36) {
        throw std::runtime_error("recording too long for a WAV file");
    }
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The size leaves out the first 8 bytes of the file: 44 header bytes less 8 are 36.
    put32(out, static_cast<uint32_t>(36 + data_bytes));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, static_cast<uint32_t>(sample_rate));
    // Bytes per second, at 2 bytes a sample; the bytes per frame and the bits per sample follow.
    put32(out, static_cast<uint32_t>(sample_rate) * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<uint32_t>(data_bytes));
    for (float s : samples) {
        // NaN is replaced first, because clamp would pass it through and lround has no defined
        // result for it.
        const float clipped = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
        // Scaling by 32767 keeps both ends within int16_t: 1.0 gives 32767, -1.0 gives -32767, and
        // 0.5 rounds from 16383.5 to 16384.
        put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clipped * 32767.0f))));
    }
    return out;
}

void write_wav_pcm16(const fs::path& file, const std::vector<float>& samples, int sample_rate) {
    const std::string out = wav_pcm16_bytes(samples, sample_rate);
    // The partial file sits beside the target, so the rename stays within one directory and
    // replaces an older file of that name.
    fs::path partial = file;
    partial += ".part";
    {
        std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
        stream.write(out.data(), static_cast<std::streamsize>(out.size()));
        // Closed before the check, because buffered bytes may only be written now, and the
        // destructor would hide a failure such as a full disk.
        stream.close();
        if (!stream) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw std::runtime_error("cannot write " + file.string());
        }
    }
    std::error_code ec;
    fs::rename(partial, file, ec);
    if (ec) {
        fs::remove(partial, ec);
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace parlomi

#pragma once
// Decodes any audio or video file FFmpeg understands into 16 kHz mono float samples. FFmpeg runs
// as a child process with its arguments passed directly (no shell), its output read from a pipe.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlomi {

class FfmpegError : public std::runtime_error {
  public:
    enum class Kind { NotFound, Failed };
    FfmpegError(Kind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// `ffmpeg` is a path or a command name looked up on the search path. Throws FfmpegError:
// NotFound when the program cannot be started, Failed when it cannot decode the file.
std::vector<float> decode_with_ffmpeg(const std::string& ffmpeg, const std::filesystem::path& file);

}  // namespace parlomi

/*
 * Runs FFmpeg as a child process, collects the raw floats it writes to standard output and checks
 * its exit status once the output has ended. Both platform versions share the argument list and
 * the step from bytes to samples; they differ in how the child is started and awaited. Samples are
 * returned only after an exit status of zero; otherwise an exception discards what was read.
 */
#include "ffmpeg_decoder.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace parlomi {

namespace {

// The output options ask for headerless 32-bit little-endian floats on standard output ("-"), the
// layout that append_floats() copies straight into memory.
std::vector<std::string> ffmpeg_arguments(const std::string& ffmpeg,
                                          const std::filesystem::path& file) {
    // "file:" keeps a name that looks like a protocol ("http:", "pipe:") or an option a file.
    return {ffmpeg, "-nostdin",     "-hide_banner", "-loglevel", "error", "-i",
            "file:" + std::filesystem::absolute(file).string(),
            "-f",   "f32le",        "-ac",          "1",         "-ar",   "16000",
            "-"};
}

// A read can end in the middle of a float, so pending carries the leftover bytes into the next
// call: 3 bytes kept and 6 new ones make two samples and leave 1 byte.
void append_floats(std::vector<float>& samples, std::string& pending, const char* data,
                   size_t size) {
    pending.append(data, size);
    const size_t whole = pending.size() / sizeof(float);
    const size_t old = samples.size();
    samples.resize(old + whole);
    std::memcpy(samples.data() + old, pending.data(), whole * sizeof(float));
    pending.erase(0, whole * sizeof(float));
}

}  // namespace

#ifdef _WIN32

std::vector<float> decode_with_ffmpeg(const std::string& ffmpeg,
                                      const std::filesystem::path& file) {
    // The Windows shell takes one command line; each argument is quoted for it.
    std::string command;
    for (const std::string& arg : ffmpeg_arguments(ffmpeg, file)) {
        std::string quoted = "\"";
        for (char c : arg) {
            quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        }
        command += quoted + "\" ";
    }
    // Binary mode matters: in text mode the C runtime would translate line endings and take a
    // Ctrl-Z byte for the end, which would garble the floats.
    std::FILE* pipe = ::_popen(command.c_str(), "rb");
    if (pipe == nullptr) {
        throw FfmpegError(FfmpegError::Kind::NotFound, "FFmpeg could not be started (" + ffmpeg +
                                                           ").");
    }
    std::vector<float> samples;
    std::string pending;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        append_floats(samples, pending, buffer, n);
    }
    // Waits for the child and yields its exit status, so a decode that broke off halfway is caught
    // even though samples arrived.
    if (::_pclose(pipe) != 0) {
        throw FfmpegError(FfmpegError::Kind::Failed,
                          "FFmpeg could not decode " + file.string() + ".");
    }
    return samples;
}

#else

std::vector<float> decode_with_ffmpeg(const std::string& ffmpeg,
                                      const std::filesystem::path& file) {
    // argv points into these strings, so args must stay alive and unchanged until the spawn call
    // has returned.
    std::vector<std::string> args = ffmpeg_arguments(ffmpeg, file);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the dup2 action below
    // gives it a copy of the write end as standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw FfmpegError(FfmpegError::Kind::Failed, std::string("cannot create a pipe: ") +
                                                         std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next, whether or not the spawn worked: while it stayed
    // open, read() would never report the end of the output and the loop below would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        ::close(out[0]);
        throw FfmpegError(FfmpegError::Kind::NotFound,
                          "FFmpeg was not found (" + ffmpeg + "): " + std::strerror(spawned) +
                              ". Install FFmpeg to transcribe audio files other than 16 kHz WAV.");
    }

    std::vector<float> samples;
    std::string pending;
    char buffer[65536];
    // Only an interruption by a signal leads to another read; the end of the output or a different
    // error leaves the loop.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            append_floats(samples, pending, buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    // Collects the exit status, without which the child would remain as a zombie; a signal can
    // interrupt this wait too.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Some posix_spawn implementations report a program that could not be executed as exit
        // status 127 rather than through the return value.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            throw FfmpegError(FfmpegError::Kind::NotFound, "FFmpeg was not found (" + ffmpeg +
                                                               ").");
        }
        throw FfmpegError(FfmpegError::Kind::Failed,
                          "FFmpeg could not decode " + file.filename().string() + ".");
    }
    return samples;
}

#endif

}  // namespace parlomi

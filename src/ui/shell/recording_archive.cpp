/*
 * Writes the samples as a 16-bit PCM WAV file under a free name made from the local time.
 */
#include "recording_archive.h"

#include "atomic_file.h"
#include "owner_only_access.h"
#include "wav_file.h"

#include <ctime>
#include <string>

namespace parlomi {

namespace fs = std::filesystem;

fs::path save_recording(const fs::path& folder, const std::vector<float>& samples,
                        std::chrono::system_clock::time_point when) {
    make_folder_owner_only(folder);
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    // The reentrant conversions fill this struct and not a shared static buffer; the two platforms
    // take their arguments in opposite order.
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    const std::string stem = std::string("recording_") + stamp;
    fs::path file = folder / (stem + ".wav");
    // The stamp counts whole seconds, so a second save within the same second finds the name taken
    // and gets "_2".
    for (int n = 2; fs::exists(file); ++n) {
        file = folder / (stem + "_" + std::to_string(n) + ".wav");
    }
    // Made with mode 0600 (whatever the umask) and moved into place whole.
    write_file_atomically(file, wav_pcm16_bytes(samples, 16000));
    return file;
}

}  // namespace parlomi

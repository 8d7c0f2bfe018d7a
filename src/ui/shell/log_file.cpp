#include "log_file.h"

#include "logging.h"
#include "owner_only_access.h"

#include <spdlog/sinks/rotating_file_sink.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>

namespace parlomi {

namespace fs = std::filesystem;

fs::path start_log_file(const fs::path& base_folder) {
    const fs::path file = base_folder / "logs" / "parlomi.log";
    try {
        make_folder_owner_only(base_folder);
        make_folder_owner_only(file.parent_path());
        // Every file of the rotation (the new one after each turn too) is the user's alone,
        // whatever the umask: the log tells what the program did and when.
        spdlog::file_event_handlers private_files;
        private_files.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
#ifndef _WIN32
            ::fchmod(::fileno(stream), kOwnerOnlyFileMode);
#else
            (void)stream;
#endif
        };
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.string(), 2 * 1024 * 1024, 3, false, private_files);
        logging::add_sink(sink);
        // Lines reach the file at once, so a crash loses nothing of what led to it.
        logging::logger().flush_on(spdlog::level::debug);
        for (const char* older : {"parlomi.1.log", "parlomi.2.log", "parlomi.3.log"}) {
            make_file_owner_only(file.parent_path() / older);  // written by an earlier version
        }
        return file;
    } catch (const std::exception& e) {
        log_warning("Cannot write the log file {}: {}", file.string(), e.what());
        return {};
    }
}

}  // namespace parlomi

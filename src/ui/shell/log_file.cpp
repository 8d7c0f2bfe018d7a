#include "log_file.h"

#include "logging.h"

#include <spdlog/sinks/rotating_file_sink.h>

namespace parlomi {

namespace fs = std::filesystem;

fs::path start_log_file(const fs::path& base_folder) {
    const fs::path file = base_folder / "logs" / "parlomi.log";
    try {
        fs::create_directories(file.parent_path());
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(),
                                                                           2 * 1024 * 1024, 3);
        sink->set_level(spdlog::level::info);
        logging::add_sink(sink);
        // Lines reach the file at once, so a crash loses nothing of what led to it.
        logging::logger().flush_on(spdlog::level::info);
        return file;
    } catch (const std::exception& e) {
        log_warning("Cannot write the log file {}: {}", file.string(), e.what());
        return {};
    }
}

}  // namespace parlomi

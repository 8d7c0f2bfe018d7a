/*
 * Brings the runtime folder to a state in which the application can start, then starts it.
 * setup_and_run sets the order: without a completion marker the runtime is downloaded, checked
 * against its hash and extracted; then the application folder is mirrored from the source tree,
 * the application is asked to probe its packages, and an install runs if the probe fails. The
 * order matters because probe and install run the binary that the mirror step delivers, on the
 * libraries that the extraction lays down. Download and install failures travel as exceptions to
 * setup_and_run, while a failed mirror step is logged and the flow goes on.
 */
#include "bootstrapper.h"

#include <deque>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "console_log.h"
#include "download.h"
#include "owned_path.h"
#include "path_text.h"
#include "runtime_environment.h"
#include "sha256_file.h"
#include "tree_refresh.h"
#include "zip_extract.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kErrorLines = 15;
constexpr std::size_t kDetailWidth = 60;
// download_runtime writes it as its last step, and is_runtime_ready tests only that it exists, not
// what it says.
constexpr const char* kCompleteMarker = ".complete";

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    // Blank text has to leave here, since substr would throw when given npos as its start.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

// The first `count` characters of UTF-8 text, never cutting a character in two.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t i = 0;
    std::size_t chars = 0;
    while (i < text.size() && chars < count) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the character: 0xC3 starts two bytes, 0xE2 three, 0xF0
        // four. A stray continuation byte counts as a character of its own, so the loop always
        // moves on.
        std::size_t len = 1;
        if (c >= 0xF0) {
            len = 4;
        } else if (c >= 0xE0) {
            len = 3;
        } else if (c >= 0xC0) {
            len = 2;
        }
        i += len;
        ++chars;
    }
    // A character cut off at the end of the text can push i past the size, hence the limit.
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace

std::string last_lines(const std::vector<std::string>& lines, std::size_t count) {
    // For 20 lines and a count of 15 the start is 5. The comparison comes first because the sizes
    // are unsigned and 3 - 15 would wrap to a huge index.
    const std::size_t start = lines.size() > count ? lines.size() - count : 0;
    std::string joined;
    for (std::size_t i = start; i < lines.size(); ++i) {
        if (i > start) {
            joined += '\n';
        }
        joined += lines[i];
    }
    return joined;
}

// The folders are built from the member paths_, as the parameter has been moved from by then, and
// they rely on the header declaring paths_, runtime_path_, lib_path_ and app_path_ in this order.
// The reporter may be null and is not deleted here.
Bootstrapper::Bootstrapper(LauncherPaths paths, LauncherSettings settings, ProgressReporter* ui)
    : paths_(std::move(paths)),
      settings_(std::move(settings)),
      ui_(ui),
      runtime_path_(paths_.base / "runtime"),
      lib_path_(runtime_path_ / "lib"),
      app_path_(runtime_path_ / "app") {}

void Bootstrapper::set_status(const std::string& text) {
    if (ui_ != nullptr) {
        log("[STATUS] " + text);
        ui_->set_status(text);
    }
}

void Bootstrapper::set_detail(const std::string& text) {
    if (ui_ != nullptr) {
        ui_->set_detail(text);
    }
}

void Bootstrapper::set_progress(int value) {
    if (ui_ != nullptr) {
        ui_->set_progress(value);
    }
}

bool Bootstrapper::is_runtime_ready() const {
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined counts as not ready instead
    // of throwing.
    return fs::exists(lib_path_ / kCompleteMarker, ec);
}

void Bootstrapper::download_file(const std::string& url, const fs::path& dest_path,
                                 const std::string& desc) {
    set_status(desc);
    fetch_to_file(url, dest_path,
                  [this](std::int64_t count, std::int64_t block, std::int64_t total) {
                      if (ui_ == nullptr) {
                          return;
                      }
                      // Blocks for which progress_view returns nothing leave the display as it
                      // was.
                      if (auto view = progress_view(count, block, total)) {
                          set_progress(view->percent);
                          set_detail(view->detail);
                      }
                  });
}

void Bootstrapper::download_runtime() {
    set_status("Downloading runtime...");
    // The archive and everything extracted from it land here: a folder another user owns or
    // can write would let that user swap them.
    require_own_folder(runtime_path_);
    const fs::path archive = runtime_path_ / "runtime.zip";
    download_file(settings_.runtime_url, archive, "Downloading runtime archive...");

    const std::string digest = sha256_file(archive);
    // The comparison is exact, so the configured digest must use the same letter case as
    // sha256_file. A mismatch throws before the library folder is touched, which leaves an earlier
    // runtime and its marker in place.
    if (digest != settings_.runtime_sha256) {
        throw std::runtime_error("The runtime archive " + runtime_archive_name() +
                                 " failed its integrity check (SHA-256 " + digest + ", expected " +
                                 settings_.runtime_sha256 + ")");
    }

    set_status("Extracting runtime...");
    set_progress(0);
    // A marker left from an earlier runtime must not vouch for a half-written new one.
    std::error_code ec;
    fs::remove(lib_path_ / kCompleteMarker, ec);
    fs::create_directories(lib_path_);
    extract_zip(ZipLocation{archive, 0, std::nullopt}, lib_path_,
                [this](std::uint64_t index, std::uint64_t total) {
                    // Multiplying first keeps the integer division useful: entry 50 of 200 gives
                    // 25, where 50 / 200 would give 0.
                    set_progress(static_cast<int>(index * 100 / total));
                });
    fs::remove(archive);
    // Nothing may follow that can fail without notice: a run that stops before this point leaves
    // no marker, so the next start downloads the runtime again.
    std::ofstream marker(lib_path_ / kCompleteMarker);
    marker << runtime_archive_name() << '\n';
    // Closing by hand flushes the text, so that a full disk shows in the stream state tested next;
    // the destructor would swallow the error.
    marker.close();
    if (!marker) {
        throw std::runtime_error("Cannot write " + path_text(lib_path_ / kCompleteMarker));
    }
}

bool Bootstrapper::refresh_app_source() {
    set_status("Checking for updates...");
    try {
        RefreshOptions options{paths_.source, app_path_, std::nullopt};
        // Here the source tree is the launcher folder, which contains runtime/ and so the mirror's
        // own target. Without the exclusion the mirror would take in its own output.
        if (paths_.tree_mode) {
            options.excluded = runtime_path_;
        }
        const int changes_made = mirror_tree(
            options, [this](const std::string& name) { set_detail("Updated: " + name); });
        if (changes_made > 0) {
            log("Update complete. " + std::to_string(changes_made) + " files changed.");
        } else {
            log("App is up to date.");
        }
        return true;
    } catch (const std::exception& e) {
        log(std::string("Error refreshing app source: ") + e.what());
        return false;
    }
}

Environment Bootstrapper::app_environment() const {
    // A copy, so the launcher's own variables stay unchanged. Probe, install and application all
    // get theirs from here and therefore see the same libraries and package index.
    Environment env = current_environment();
    put_runtime_first(env, lib_path_);
    set_variable(env, "PARLOMI_RUNTIME", path_text(runtime_path_));
    set_variable(env, "PARLOMI_PACKAGE_INDEX_URL", settings_.package_index_url);
    return env;
}

Command Bootstrapper::app_command(std::vector<std::string> arguments,
                                  const fs::path& working_folder) const {
    Command command;
    // The full path is needed because the process is started without a search through PATH.
    command.argv.push_back(path_text(app_binary()));
    for (auto& a : arguments) {
        command.argv.push_back(std::move(a));
    }
    command.working_folder = working_folder;
    command.environment = app_environment();
    return command;
}

bool Bootstrapper::check_dependencies() {
    if (!is_runtime_ready()) {
        return false;
    }
    try {
        return run_quietly(app_command({"--probe"}, lib_path_)) == 0;
    } catch (const std::system_error& e) {
        // A missing binary counts as missing dependencies. Both versions of run_quietly report it
        // as ENOENT; other start errors, such as a denied permission, go on to the caller.
        if (e.code() == std::errc::no_such_file_or_directory) {
            return false;
        }
        throw;
    }
}

void Bootstrapper::install_packages() {
    set_status("Installing packages...");
    set_progress(10);
    std::deque<std::string> kept;
    const int code = run_reading_lines(
        app_command({"--install-packages", path_text(paths_.source / kManifestName)}, lib_path_),
        [this, &kept](std::string raw) {
            const std::string line = trim(raw);
            set_detail(first_chars(line, kDetailWidth));
            kept.push_back(line);
            // The sixteenth line pushes out the first, so a long install keeps only the tail that
            // the error message quotes.
            if (kept.size() > kErrorLines) {
                kept.pop_front();
            }
            log(line);
        });
    if (code != 0) {
        throw std::runtime_error(
            "Package install failed (Exit code " + std::to_string(code) + "):\n" +
            last_lines(std::vector<std::string>(kept.begin(), kept.end()), kErrorLines));
    }
}

// True means that the process was started, not that the application came up, because nothing waits
// for it.
bool Bootstrapper::run_app() {
    try {
        start_detached(app_command({}, app_path_));
        return true;
    } catch (const std::exception& e) {
        const std::string message = std::string("Failed to launch app: ") + e.what();
        log(message);
        if (ui_ != nullptr) {
            ui_->show_error("Parlomi Error", message);
        } else {
            throw;  // the direct start shows the box itself
        }
        return false;
    }
}

void Bootstrapper::setup_and_run() {
    try {
        // A refusal text in the settings stops the flow before anything is downloaded or written.
        if (!settings_.refused.empty()) {
            throw std::runtime_error(settings_.refused);
        }
        if (!is_runtime_ready()) {
            download_runtime();
        }
        refresh_app_source();
        if (!check_dependencies()) {
            log("Dependencies missing or incomplete. Installing...");
            install_packages();
        }
        // The window closes only after a successful start; otherwise it stays, as the user still
        // has an error to read.
        if (run_app() && ui_ != nullptr) {
            ui_->quit();
        }
    } catch (const std::exception& e) {
        if (ui_ != nullptr) {
            ui_->show_error("Setup Error", std::string("Installation failed: ") + e.what());
        }
        log(std::string("Fatal error: ") + e.what());
        std::cerr << "The setup stopped: " << e.what() << std::endl;
    }
}

}  // namespace parlomi::launcher

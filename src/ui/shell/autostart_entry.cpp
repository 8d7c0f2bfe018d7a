/*
 * Switches starting at login on or off. On Windows the request is handed to the platform helper;
 * elsewhere a desktop entry in the user's autostart directory is written to enable it and deleted
 * to disable it. That file is the only state kept, so both directions must work out the same path.
 */
#include "autostart_entry.h"

#include "atomic_file.h"
#include "data_paths.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include "login_start.h"
#endif

namespace parlomi {

namespace fs = std::filesystem;

fs::path autostart_entry_path() {
    const auto config = process_env("XDG_CONFIG_HOME");
    fs::path base;
    // An unset, empty or relative value falls back to HOME: "conf" is ignored, while "/data/conf"
    // gives /data/conf/autostart/parlomi.desktop.
    if (config && !config->empty() && fs::path(*config).is_absolute()) {
        base = *config;
    } else {
        const auto home = process_env("HOME");
        // Without HOME the path is relative to the working directory.
        base = fs::path(home ? *home : std::string(".")) / ".config";
    }
    return base / "autostart" / "parlomi.desktop";
}

std::string autostart_entry_text(const fs::path& executable) {
    // Exec= arguments are quoted, with \ " ` $ escaped by a backslash inside the quotes.
    std::string quoted = "\"";
    for (char c : executable.string()) {
        // For example, /opt/a$b is written as "/opt/a\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Parlomi\n"
           "Comment=Local speech-to-text dictation\n"
           "Exec=" +
           quoted +
           "\n"
           "Icon=parlomi\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

#ifdef _WIN32

bool apply_run_on_startup(bool enabled, const fs::path& executable, std::string& error) {
    return platform::set_login_start("Parlomi", enabled, executable, error);
}

#else

bool apply_run_on_startup(bool enabled, const fs::path& executable, std::string& error) {
    const fs::path entry = autostart_entry_path();
    std::error_code ec;
    if (!enabled) {
        // A missing entry leaves ec clear, so disabling twice still succeeds.
        fs::remove(entry, ec);
        if (ec) {
            error = "cannot remove " + entry.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    // Directories that already exist are not an error.
    fs::create_directories(entry.parent_path(), ec);
    if (ec) {
        error = "cannot create " + entry.parent_path().string() + ": " + ec.message();
        return false;
    }
    // A std::exception becomes a false result with its message, like the failures above.
    try {
        write_file_atomically(entry, autostart_entry_text(executable));
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

#endif

}  // namespace parlomi

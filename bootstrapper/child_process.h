#pragma once
// Child processes of the launcher: the application's package installation and probe, waited
// for, and the application itself, started detached.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace parlomi::launcher {

using Environment = std::map<std::string, std::string>;

struct Command {
    std::vector<std::string> argv;  // argv[0] is the program's full path
    std::filesystem::path working_folder;
    Environment environment;
};

// The launcher's own environment.
Environment current_environment();

// Starts the command with standard error merged into standard output, hands every output line
// (without its line end) to `on_line` as it arrives and returns the exit code (128 + signal for
// a child ended by a signal). Throws std::system_error when the program cannot be started.
int run_reading_lines(const Command& command, const std::function<void(std::string)>& on_line);

// Starts the command with its output discarded and waits for it. Throws std::system_error when
// it cannot be started (error ENOENT when the program is not there).
int run_quietly(const Command& command);

// Starts the command in a session and process group of its own, its standard streams on the
// null device, and does not wait for it. Throws std::system_error when it cannot be started.
void start_detached(const Command& command);

}  // namespace parlomi::launcher

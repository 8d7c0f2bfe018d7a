/*
 * Starts child processes through posix_spawn with a given folder, environment and set of standard
 * streams. Each public starter records its redirections in a SpawnSetup, passes it to spawn, and
 * then waits for the child, reads its output through a pipe before waiting, or leaves it running
 * in a session of its own. The child carries out the file actions in the order they were added, so
 * a dup2 has to follow the open whose descriptor it copies.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace parlomi::launcher {
namespace {

// Ties the init and destroy calls together, so an exception from spawn still releases both
// objects. Copying is off because two copies would destroy the same contents twice.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

pid_t spawn(const Command& command, SpawnSetup& setup) {
    if (!command.working_folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_folder.c_str());
    }
    std::vector<char*> argv;
    for (const auto& a : command.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : command.environment) {
        env_strings.push_back(name + "=" + value);
    }
    // Pointers are taken only once env_strings is complete: a growing vector moves its strings and
    // would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, command.argv.at(0).c_str(), &setup.actions, &setup.attributes,
                               argv.data(), envp.data());
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "Cannot start " + command.argv.at(0));
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal that interrupts the wait is no failure; the loop waits again.
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // The shell's convention: a child killed by signal 9 yields 137.
    return 128 + WTERMSIG(status);
}

void null_streams(SpawnSetup& setup, bool with_stdin) {
    if (with_stdin) {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace

Environment current_environment() {
    Environment env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        // Only the first equals sign separates, so "A=b=c" becomes the name "A" with the value
        // "b=c".
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr) {
            env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
        }
    }
    return env;
}

int run_reading_lines(const Command& command, const std::function<void(std::string)>& on_line) {
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies that dup2 makes on
    // standard output and error do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    try {
        pid = spawn(command, setup);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // The launcher's write end is closed by now, so read reports the end once the child's side has
    // closed its copies.
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may hold several lines or part of one: from "ab\ncd" the callback gets "ab",
        // while "cd" waits for more input or for the end.
        while ((end = pending.find('\n')) != std::string::npos) {
            on_line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    ::close(fds[0]);
    if (!pending.empty()) {
        on_line(pending);
    }
    // Waiting comes after reading, since a child that fills the pipe would block for good if
    // nobody emptied it.
    return wait_for(pid);
}

int run_quietly(const Command& command) {
    SpawnSetup setup;
    null_streams(setup, true);
    return wait_for(spawn(command, setup));
}

void start_detached(const Command& command) {
    SpawnSetup setup;
    null_streams(setup, true);
    // With its own session the application is cut off from the launcher's terminal and the signals
    // sent from there.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
    spawn(command, setup);
    // The application outlives the launcher; nobody waits for it.
}

}  // namespace parlomi::launcher

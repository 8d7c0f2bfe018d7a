/*
 * Controls the PulseAudio server behind the audio tests, mostly by running shell commands and
 * polling for their effect. One check tells whether the environment, the programs and the server
 * are there. Speech is played by a child shell whose process id goes to the caller, and
 * wait_for_success collects such a child. A restart clears the old pid file, starts the server,
 * waits for its answer and only then renews the quiet feed. ExtraMicrophone loads two modules into
 * the running server and keeps their indices to unload them.
 */
#include "virtual_microphone.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

extern char** environ;

namespace parlomi::test {
namespace {

bool sound_server_answers() {
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::string virtual_microphone_problem() {
    // The environment is checked before any command runs, so outside the harness no other sound
    // server is contacted. The programs come next because the server check itself needs pactl.
    if (std::getenv("PARLOMI_HARNESS") == nullptr) {
        return "needs the test harness's virtual microphone: run it through ctest "
               "(tests/harness/with-harness.sh)";
    }
    for (const char* program : {"pactl", "paplay", "espeak-ng", "pulseaudio"}) {
        if (!have(program)) {
            return std::string("needs ") + program + " (see deps/apt-packages.txt)";
        }
    }
    if (!sound_server_answers()) {
        return "the harness's PulseAudio server does not answer";
    }
    return {};
}

pid_t spawn_shell(const std::string& command) {
    pid_t pid = 0;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        return 0;
    }
    return pid;
}

bool wait_for_success(pid_t pid, std::chrono::duration<double> timeout) {
    int status = 0;
    const bool ended = wait_until(
        [&] {
            // WNOHANG makes waitpid return 0 while the child still runs, which keeps the poll
            // going.
            const pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || r < 0;
        },
        timeout);
    if (!ended) {
        // SIGKILL cannot be caught, and the blocking waitpid after it collects the child so that
        // no zombie stays behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t start_speaking(const std::string& text) {
    // A pipeline's exit status is that of its last command, so waiting on this shell reports how
    // paplay ended.
    return spawn_shell("espeak-ng --stdout '" + text + "' | paplay --device=vmic_sink");
}

pid_t sound_server_pid() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) {
        return 0;
    }
    // A missing or unreadable file leaves the id at 0.
    std::ifstream in(std::string(runtime) + "/pulse/pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

bool restart_sound_server() {
    // A killed server can linger as a zombie for a while; its pid file would make the new one
    // believe that it is still running.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::remove((std::string(runtime) + "/pulse/pid").c_str());
    }
    const char* harness = std::getenv("HARNESS_DIR");
    const std::string log = harness != nullptr ? std::string(harness) + "/pulse-restarted.log"
                                               : std::string("/dev/null");
    const std::string command = std::string("pulseaudio --daemonize=yes --exit-idle-time=-1 ") +
                                "--system=false -n -F '" PARLOMI_HARNESS_DIR "/ci.pa' " +
                                "--log-target=file:" + log + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    if (!wait_until(sound_server_answers, std::chrono::seconds(5))) {
        return false;
    }
    // The microphone's quiet feed ended with the old server.
    return std::system("'" PARLOMI_HARNESS_DIR "/feed-quiet-mic.sh' >/dev/null") == 0;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string shell_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    return output;
}

ExtraMicrophone::ExtraMicrophone(const std::string& name, const std::string& description)
    : name_(name) {
    // pactl prints the new module's index, which is needed to unload it later. The sink comes
    // first because the source is built on its monitor.
    std::string sink = shell_output("pactl load-module module-null-sink sink_name=" + name +
                                    "_sink rate=16000 channels=1 "
                                    "sink_properties=device.description=" +
                                    name + "_sink");
    std::string source =
        shell_output("pactl load-module module-remap-source master=" + name +
                     "_sink.monitor source_name=" + name +
                     " \"source_properties='device.description=\\\"" + description + "\\\"'\"");
    // The newline after each index would otherwise end up inside the unload commands.
    auto trim = [](std::string& s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
            s.pop_back();
        }
    };
    trim(sink);
    trim(source);
    if (!sink.empty() && !source.empty()) {
        modules_ = source + " " + sink;
    } else if (!sink.empty()) {
        // With only the sink loaded, it is taken out again and modules_ stays empty, so plugged()
        // is false.
        std::system(("pactl unload-module " + sink).c_str());
    }
}

void ExtraMicrophone::unplug() {
    if (modules_.empty()) {
        return;
    }
    std::string rest = modules_;
    // Cleared first, so a second call, such as the destructor's after an explicit unplug, returns
    // at once.
    modules_.clear();
    std::size_t start = 0;
    while (start < rest.size()) {
        const std::size_t end = rest.find(' ', start);
        // For "27 26" the first round takes "27" and moves to position 3; the second finds no
        // space, so substr runs to the end and takes "26".
        const std::string module = rest.substr(start, end - start);
        std::system(("pactl unload-module " + module + " >/dev/null 2>&1").c_str());
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

pid_t ExtraMicrophone::speak(const std::string& text) const {
    return spawn_shell("espeak-ng --stdout '" + text + "' | paplay --device=" + name_ + "_sink");
}

}  // namespace parlomi::test

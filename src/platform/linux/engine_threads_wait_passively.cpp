// Linked into each program that runs the speech engine or the text corrector: their OpenMP
// compute threads wait passively (OMP_WAIT_POLICY=PASSIVE) unless the environment already
// says how they wait.
//
// By default the OpenMP runtime lets an idle thread spin about 300000 pause instructions
// before it sleeps, at the end of every graph the engines compute and between graphs. On a
// busy machine the thread everybody waits for may then have no core while the others burn
// theirs: a transcription that takes seconds alone took minutes beside a build.
//
// The runtime reads the variable once, in its own initializer, which the dynamic linker runs
// before the program's code, and the C library takes its environment afresh from the process
// start-up data just before that. So when the variable is missing, the program's
// pre-initializer (run before any library is initialized: nothing has happened yet) starts the
// same program again, with the same arguments and the variable added to its environment.

#include <unistd.h>

#include <cstring>

namespace {

constexpr char kVariable[] = "OMP_WAIT_POLICY=";
constexpr std::size_t kMostVariables = 4096;

char passive[] = "OMP_WAIT_POLICY=PASSIVE";
char* environment[kMostVariables + 2];

void wait_passively(int, char** argv, char** env) {
    std::size_t count = 0;
    for (; env != nullptr && env[count] != nullptr; ++count) {
        if (std::strncmp(env[count], kVariable, sizeof kVariable - 1) == 0) {
            return;  // set by the user, or by the first start
        }
        if (count == kMostVariables) {
            return;
        }
        environment[count] = env[count];
    }
    environment[count] = passive;
    environment[count + 1] = nullptr;
    // The program's own path, so that it keeps its name (what ps and top show).
    static char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof program - 1) {
        return;
    }
    program[length] = '\0';
    ::execve(program, argv, environment);
    // Only reached when that failed (no /proc): the threads keep the runtime's default.
}

}  // namespace

// Runs before any shared library's initializer, libgomp's among them.
__attribute__((section(".preinit_array"),
               used)) void (*const parlomi_engine_threads_wait)(int, char**,
                                                                char**) = wait_passively;

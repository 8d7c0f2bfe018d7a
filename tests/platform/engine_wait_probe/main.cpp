// Prints how this program's OpenMP threads would wait (OMP_WAIT_POLICY as its code sees it),
// its first argument and its process name: the test of the passive-wait start-up runs it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    std::printf("%s|%s|%s\n", policy != nullptr ? policy : "(unset)", argc > 1 ? argv[1] : "",
                name.c_str());
    return 0;
}

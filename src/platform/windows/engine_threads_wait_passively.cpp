// Linked into each program that runs the speech engine or the text corrector: their OpenMP
// compute threads wait passively (OMP_WAIT_POLICY=PASSIVE) unless the environment already
// says how they wait.
//
// By default the OpenMP runtime lets an idle thread spin about 300000 pause instructions
// before it sleeps, at the end of every graph the engines compute and between graphs; on a
// busy machine the thread everybody waits for may then have no core while the others burn
// theirs. The runtime reads the variable once, in its initializer. The programs link it
// statically, so its initializer is one of the program's constructors: this one runs first
// (the lowest priority number runs first).

#include <cstdlib>

namespace {

__attribute__((constructor(101))) void wait_passively() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) {
        ::_putenv_s("OMP_WAIT_POLICY", "PASSIVE");
    }
}

}  // namespace

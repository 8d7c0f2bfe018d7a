#pragma once
// The commands the launcher runs with the application's binary before it starts it:
//   parlomi --install-packages <manifest>   installs the manifest's packages into the runtime
//   parlomi --probe                         exit 0 when Qt, its screens' modules, the speech
//                                           engine and the installed packages all load
#include <optional>

namespace parlomi {

// The exit code when argv names one of these commands (which has then run), else nothing.
std::optional<int> run_runtime_command(int argc, char** argv);

}  // namespace parlomi

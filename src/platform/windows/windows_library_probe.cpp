#include "library_probe.h"

#include <windows.h>

namespace parlomi::platform {

bool library_loads(const std::filesystem::path& file, std::string& error) {
    // The DLLs it needs are looked up beside it first, as for a program's own DLLs.
    HMODULE module = LoadLibraryExW(
        file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    FreeLibrary(module);
    return true;
}

}  // namespace parlomi::platform

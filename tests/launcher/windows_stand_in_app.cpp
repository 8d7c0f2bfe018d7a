// A stand-in for parlomi.exe in the Windows launcher's tests: it answers the launcher's --probe
// and --install-packages the way the application does, and on a plain start records where and
// how it was started (started.env beside itself), then stays running until a file "stop"
// appears beside it (or two minutes pass), so that a test sees it outlive the launcher.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "download.h"
#include "path_text.h"
#include "wide_text.h"

namespace fs = std::filesystem;
using namespace parlomi::launcher;

namespace {

std::string variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? utf8_from_wide(value) : std::string();
}

// What a standard handle is: "none", "char" (the null device, a console), "pipe" or "file".
const char* std_stream_kind(DWORD which) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        return "none";
    }
    switch (GetFileType(h)) {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "file";
        default:
            return "unknown";
    }
}

fs::path own_folder() {
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

int install(const fs::path& manifest) {
    std::ifstream in(manifest);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("fail", 0) == 0) {
            for (int i = 1; i <= 20; ++i) {
                if (i == 18) {
                    std::cout << "\n";
                } else {
                    std::cout << "  output line " << i << "  \n";
                }
            }
            std::cout.flush();
            return 3;
        }
    }
    std::cout << "Collecting fake-package" << std::endl;
    const fs::path runtime = text_path(variable(L"PARLOMI_RUNTIME"));
    try {
        fetch_to_file(variable(L"PARLOMI_PACKAGE_INDEX_URL") + "/fake-package.dll",
                      runtime / "lib" / "fake-package.dll", {});
    } catch (const std::exception& e) {
        std::cout << "ERROR: " << e.what() << std::endl;
        return 4;
    }
    std::cout << "Successfully installed fake-package" << std::endl;
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring first = argc >= 2 ? argv[1] : L"";
    if (first == L"--probe") {
        std::error_code ec;
        return fs::exists(text_path(variable(L"PARLOMI_RUNTIME")) / "lib" / "fake-package.dll", ec)
                   ? 0
                   : 1;
    }
    if (first == L"--install-packages" && argc == 3) {
        return install(fs::path(argv[2]));
    }
    const fs::path here = own_folder();
    wchar_t cwd[32768];
    const DWORD n = GetCurrentDirectoryW(32768, cwd);
    {
        std::ofstream out(here / "started.env.part", std::ios::binary);
        out << "cwd=" << utf8_from_wide(std::wstring(cwd, n)) << "\n"
            << "exe=" << path_text(here) << "\n"
            << "pid=" << GetCurrentProcessId() << "\n"
            << "PATH=" << variable(L"PATH") << "\n"
            << "PARLOMI_RUNTIME=" << variable(L"PARLOMI_RUNTIME") << "\n"
            << "PARLOMI_PACKAGE_INDEX_URL=" << variable(L"PARLOMI_PACKAGE_INDEX_URL") << "\n"
            << "console=" << (GetConsoleWindow() != nullptr ? 1 : 0) << "\n"
            << "stdout=" << std_stream_kind(STD_OUTPUT_HANDLE) << "\n"
            << "stdin=" << std_stream_kind(STD_INPUT_HANDLE) << "\n";
    }
    MoveFileExW((here / "started.env.part").c_str(), (here / "started.env").c_str(),
                MOVEFILE_REPLACE_EXISTING);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (!fs::exists(here / "stop", ec) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ofstream(here / "stopped.txt") << "stopped\n";
    return 0;
}

// Child processes on Windows: CreateProcessW with a UTF-16 command line and environment.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "path_text.h"
#include "wide_text.h"

namespace parlomi::launcher {
namespace {

// One argument quoted the way the C run-time's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // Plain arguments go in unchanged. An empty one must be quoted, or it would vanish from the
    // child's argument list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        // Backslashes are special to the parser only when a quote follows them, so each run is
        // counted first and written once the next character is known.
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Doubling covers the backslashes themselves and the extra one escapes the quote: one
            // backslash before a quote becomes three.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            line += L' ';
        }
        append_quoted(line, wide_from_utf8(argv[i]));
    }
    return line;
}

// "NAME=value\0...\0\0", sorted by name without regard to case, as CreateProcessW asks.
std::wstring environment_block(const Environment& env) {
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : env) {
        entries.push_back(wide_from_utf8(name) + L"=" + wide_from_utf8(value));
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // Together with the null after the last entry this makes the double null that ends the block.
    // For an empty map, the string's own terminator supplies the second one.
    block += L'\0';
    return block;
}

// Owns one handle and closes it once. Both null and INVALID_HANDLE_VALUE count as empty, because
// CreateFileW reports failure with the latter and other calls with null. Copying is off, as two
// owners would close the same handle twice.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        h = nullptr;
    }
};

[[noreturn]] void throw_start_failure(const Command& command, DWORD code) {
    const std::string what = "Cannot start " + command.argv.at(0);
    // Both codes become ENOENT, so that a caller such as check_dependencies can recognise a
    // missing program by the same error on each platform.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        throw std::system_error(ENOENT, std::generic_category(), what);
    }
    throw std::system_error(static_cast<int>(code), std::system_category(),
                            what + ": " + system_error_text(code));
}

// Starts the command with `in`, `out` and `err` (inheritable) as its standard handles; the
// caller owns the process handle. The child inherits those handles and no other, whatever else
// of the launcher's is inheritable: they are the only entries of its handle list.
HANDLE start(const Command& command, DWORD flags, HANDLE in, HANDLE out, HANDLE err) {
    // Kept in a variable that can be changed, because CreateProcessW may write into the command
    // line buffer.
    std::wstring line = command_line(command.argv);
    std::wstring env = environment_block(command.environment);
    const std::wstring program = wide_from_utf8(command.argv.at(0));
    const std::wstring folder = command.working_folder.wstring();

    // run_reading_lines passes the same handle as out and err, and a handle list must not name one
    // twice. The attribute list stores a pointer to this vector, which therefore has to live until
    // the process has been created.
    std::vector<HANDLE> inherited{in};
    for (HANDLE h : {out, err}) {
        if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
            inherited.push_back(h);
        }
    }
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "Cannot prepare the start of " + command.argv.at(0));
    }
    STARTUPINFOEXW si{};
    // The size is that of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT and
    // lets CreateProcessW find the attribute list behind the plain part.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       env.data(), folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
    // Read straight away, since the clean-up call that follows could overwrite the last error.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) {
        throw_start_failure(command, error);
    }
    // Closing the thread handle does not affect the running child; only the process handle is
    // needed for waiting.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

int wait_for(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // Exit codes are unsigned here, so a child ended by an access violation, 0xC0000005, comes
    // back as -1073741819. Callers in the launcher only compare with zero.
    return static_cast<int>(code);
}

HANDLE open_null(bool for_writing) {
    // The TRUE makes the handle inheritable, which the handle list in start requires of its
    // entries.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

Environment current_environment() {
    Environment env;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) {
        return env;
    }
    // The block is a row of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
        const std::wstring entry(e);
        // Entries such as "=C:=C:\\folder" are the shell's, not variables.
        const auto eq = entry.find(L'=', 1);
        if (entry[0] == L'=' || eq == std::wstring::npos) {
            continue;
        }
        env.emplace(utf8_from_wide(entry.substr(0, eq)), utf8_from_wide(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(block);
    return env;
}

int run_reading_lines(const Command& command, const std::function<void(std::string)>& on_line) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "pipe");
    }
    Handle reader(read_end);
    Handle writer(write_end);
    // CreatePipe made both ends inheritable, but only the write end is meant for the child.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(open_null(false));
    // Passing the write end twice is what merges standard error into standard output.
    Handle process(start(command, CREATE_NO_WINDOW, null_in.h, write_end, write_end));
    writer.reset();  // the child holds the only write end: the pipe ends when it does
    std::string pending;
    char buffer[4096];
    DWORD n = 0;
    // When the last write end closes, ReadFile fails with a broken pipe, which is the normal way
    // out of this loop.
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        pending.append(buffer, n);
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            on_line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    // Output that stops without a final line feed still has its last line delivered.
    if (!pending.empty()) {
        on_line(pending);
    }
    // The output is drained before the wait, because a child blocked on a full pipe would never
    // exit.
    return wait_for(process.h);
}

int run_quietly(const Command& command) {
    Handle null_in(open_null(false));
    Handle null_out(open_null(true));
    Handle process(start(command, CREATE_NO_WINDOW, null_in.h, null_out.h, null_out.h));
    return wait_for(process.h);
}

void start_detached(const Command& command) {
    // A process group of its own and no console, its standard handles on the null device (so it
    // keeps none of the launcher's streams open); it outlives the launcher. Nobody waits for it.
    Handle null_in(open_null(false));
    Handle null_out(open_null(true));
    // The process handle is closed on return, which does not end the application.
    Handle process(start(command, CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, null_in.h,
                         null_out.h, null_out.h));
}

}  // namespace parlomi::launcher

// Windows: the other end's process from the pipe (GetNamedPipeClientProcessId or
// GetNamedPipeServerProcessId), its token's user compared with ours.

#include "pipe_peer.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace parlomi::platform {

namespace {

// The TOKEN_USER of `process`, empty when it cannot be read.
std::vector<unsigned char> token_user_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        buffer.clear();
    }
    CloseHandle(token);
    return buffer;
}

}  // namespace

bool pipe_peer_is_own_user(std::intptr_t pipe, bool serving) {
    const auto handle = reinterpret_cast<HANDLE>(pipe);
    ULONG pid = 0;
    const BOOL found = serving ? GetNamedPipeClientProcessId(handle, &pid)
                               : GetNamedPipeServerProcessId(handle, &pid);
    if (!found || pid == 0) {
        return false;
    }
    const std::vector<unsigned char> own = token_user_of(GetCurrentProcess());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (own.empty() || process == nullptr) {
        // A process of another user's session cannot be opened: not ours.
        if (process != nullptr) {
            CloseHandle(process);
        }
        return false;
    }
    const std::vector<unsigned char> theirs = token_user_of(process);
    CloseHandle(process);
    if (theirs.empty()) {
        return false;
    }
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(own.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid) != FALSE;
}

}  // namespace parlomi::platform

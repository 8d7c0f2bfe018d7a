// Windows: a named mutex in the session's own namespace (Local\), named by the user too, so that
// neither another session nor another user's process can hold it for us.

#include "session_instance.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace parlomi::platform {

namespace {

// The first call only measures and the second converts into a string of exactly that size. The
// explicit length keeps a terminating null out of the count: L"é" is one wide character and gives
// a size of 2. Empty text returns early because the API rejects a length of 0.
std::string utf8_of(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring wide_of(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

class MutexHold final : public SessionInstanceHold {
  public:
    explicit MutexHold(HANDLE mutex) : mutex_(mutex) {}
    ~MutexHold() override { CloseHandle(mutex_); }
    // A copy would close the same handle a second time.
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

  private:
    HANDLE mutex_;
};

}  // namespace

// Joins application, user and session number: "app" run by anna in session 2 gives "app-anna-2".
// If the lookups fail, "user" and 0 stand in, so a name always comes out.
std::string session_instance_name(const std::string& application) {
    std::wstring user(256, L'\0');
    DWORD length = static_cast<DWORD>(user.size());
    if (GetUserNameW(user.data(), &length) && length > 0) {
        user.resize(length - 1);  // the count includes the terminating null
    } else {
        user = L"user";
    }
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        session = 0;
    }
    return application + "-" + utf8_of(user) + "-" + std::to_string(session);
}

SessionInstanceClaim claim_session_instance(const std::string& application) {
    SessionInstanceClaim claim;
    const std::wstring name = L"Local\\" + wide_of(session_instance_name(application));
    // FALSE leaves the mutex unowned: the claim rests on the name existing, and nobody waits on
    // it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        claim.result = SessionInstanceClaim::Result::Failed;
        claim.error = "the mutex cannot be made (error " + std::to_string(GetLastError()) + ")";
        return claim;
    }
    // CreateMutexW returns a valid handle for an existing mutex too, so only the last error tells
    // the cases apart, and it has to be read before another API call changes it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Keeping this handle would keep the name alive after the other holder has gone.
        CloseHandle(mutex);
        claim.result = SessionInstanceClaim::Result::HeldByAnother;
        return claim;
    }
    claim.result = SessionInstanceClaim::Result::Claimed;
    claim.hold = std::make_unique<MutexHold>(mutex);
    return claim;
}

}  // namespace parlomi::platform

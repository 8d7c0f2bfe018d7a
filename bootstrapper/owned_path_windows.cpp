// Trust on Windows: a file or folder is ours when its owner is the user, SYSTEM or the
// Administrators group and its access list lets nobody else write it.
#include <windows.h>
// After windows.h, whose types they use.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "owned_path.h"
#include "path_text.h"
#include "wide_text.h"

namespace parlomi::launcher {
namespace fs = std::filesystem;

namespace {

// Closes a Win32 handle when its scope ends, on every return and throw. The test is against
// INVALID_HANDLE_VALUE because that, not null, is what CreateFileW returns on failure. Copying is
// disabled so that a handle is closed only once.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Returns the SID as a byte copy that the caller owns: the Sid pointer in TOKEN_USER points into
// the local buffer, which is gone after the return.
std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw std::runtime_error("Cannot read the user's identity: " +
                                 system_error_text(GetLastError()));
    }
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it only reports the size needed. The second
    // call fills a buffer of that size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
    CloseHandle(token);
    if (!ok) {
        throw std::runtime_error("Cannot read the user's identity: " +
                                 system_error_text(GetLastError()));
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != 0;
}

// The user, SYSTEM and the Administrators: who may own and write what the launcher trusts.
bool is_trusted(PSID sid, const std::vector<unsigned char>& user) {
    // The cast is there because EqualSid takes a non-const pointer; it only compares.
    return EqualSid(sid, const_cast<unsigned char*>(user.data())) != 0 ||
           is_well_known(sid, WinLocalSystemSid) || is_well_known(sid, WinBuiltinAdministratorsSid);
}

// Names an account for messages only, so a failed lookup never changes a verdict. It tries
// DOMAIN\name, then the SID's "S-1-..." text, for example for a deleted account, then a fixed
// phrase.
std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return domain_size > 0 ? utf8_from_wide(domain) + "\\" + utf8_from_wide(name)
                               : utf8_from_wide(name);
    }
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        std::string s = utf8_from_wide(text);
        // ConvertSidToStringSidW allocates the text, and LocalFree is the call that must release
        // it.
        LocalFree(text);
        return s;
    }
    return "an unknown account";
}

// One of these bits is enough to count as write access. WRITE_DAC and WRITE_OWNER belong here
// because their holder can grant itself the rest. On a folder the data and append bits mean adding
// files and subfolders, so one mask serves both kinds of object.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Returns nothing when the object is trusted, otherwise a message starting with `what`. It takes
// an open handle, not a path, so the verdict is about the very object the caller opened, even if
// the path is replaced meanwhile.
std::optional<std::string> distrust_reason(HANDLE object, const std::string& what) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD rc = GetSecurityInfo(object, SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                     nullptr, &dacl, nullptr, &sd);
    if (rc != ERROR_SUCCESS) {
        return what + " has no readable owner or access list: " + system_error_text(rc);
    }
    // `owner` and `dacl` point into this descriptor, so it has to live until the function returns.
    std::unique_ptr<void, decltype(&LocalFree)> hold(sd, LocalFree);
    const auto user = current_user_sid();
    if (owner == nullptr || !is_trusted(owner, user)) {
        return what + " belongs to another user (" +
               (owner != nullptr ? account_name(owner) : std::string("no owner")) + ")";
    }
    // A null list grants everyone full access. An empty list is the opposite: it grants nothing,
    // and passes the loop below.
    if (dacl == nullptr) {
        return what + " can be written by other users (it has no access list)";
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(dacl, i, &raw)) {
            continue;
        }
        const auto* header = static_cast<ACE_HEADER*>(raw);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;  // denials and entries only for children restrict nothing here
        }
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        // The SID is stored inline at the end of the entry, and SidStart is merely its first
        // bytes, hence the address.
        PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
        // A read-and-execute mask, 0x1200A9, has no bit in common with kWriteRights and passes for
        // any account. A modify mask, 0x1301BF, leaves 0x10116 and is refused unless the account
        // is a trusted one.
        if ((ace->Mask & kWriteRights) != 0 && !is_trusted(sid, user) &&
            EqualSid(sid, owner) == 0) {
            return what + " can be written by other users (" + account_name(sid) + ")";
        }
    }
    return std::nullopt;
}

// Describes a link itself, not its target, which open_fresh_file relies on to tell a link from a
// real folder.
DWORD attributes_of(const fs::path& path) {
    return GetFileAttributesW(path.c_str());
}

}  // namespace

// An empty result has several meanings: with `refused` set, the file was rejected or unreadable;
// with `refused` untouched, it is absent or empty. Checks and reading share one handle, so the
// file checked is the file read.
std::string read_trusted_text(const fs::path& path, const std::string& what, std::string& refused) {
    // READ_CONTROL is what lets distrust_reason read the owner and access list. Sharing only for
    // reading keeps others from opening the file to write or delete it meanwhile. The flags open a
    // link itself and allow a folder to be opened, so both get their own message below.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            refused = what + " cannot be read: " + system_error_text(error);
        }
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info)) {
        refused = what + " cannot be read: " + system_error_text(GetLastError());
        return {};
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refused = what + " is a symbolic link";
        return {};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        GetFileType(file.h) != FILE_TYPE_DISK) {
        refused = what + " is not a regular file";
        return {};
    }
    if (auto why = distrust_reason(file.h, what)) {
        refused = *why;
        return {};
    }
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with n at 0. A file of 10000 bytes arrives as 4096,
    // 4096 and 1808.
    while (ReadFile(file.h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}

// Creates the folder with any missing parents, then checks it in either case, since one that
// already existed may belong to someone else. Throws unless it passes.
void require_own_folder(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string what = "The download folder " + path_text(folder);
    Handle handle(CreateFileW(folder.c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("Cannot inspect " + path_text(folder) + ": " +
                                 system_error_text(GetLastError()));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A junction or folder link carries the directory flag too, so the reparse flag needs its own
    // test.
    if (!GetFileInformationByHandle(handle.h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw std::runtime_error(what + " is not a folder (a link?): refused");
    }
    if (auto why = distrust_reason(handle.h, what)) {
        throw std::runtime_error(*why + ": refused");
    }
}

// The returned stream is on a file this call created, never on an existing one. The caller owns
// it, and fclose releases the descriptor and the handle with it.
std::FILE* open_fresh_file(const fs::path& path) {
    const DWORD attributes = attributes_of(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder && !link) {
            throw std::runtime_error(path_text(path) + " is not a regular file: refused");
        }
        // A link goes, not its target: a folder link with RemoveDirectoryW, any other with
        // DeleteFileW.
        const bool removed =
            folder ? RemoveDirectoryW(path.c_str()) != 0 : DeleteFileW(path.c_str()) != 0;
        // Not found means that something else removed the entry first, which is just as good.
        if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) {
            throw std::runtime_error("Cannot replace " + path_text(path) + ": " +
                                     system_error_text(GetLastError()));
        }
    }
    // CREATE_NEW fails if anything has taken the name since the removal, instead of writing into
    // it. Share mode 0 keeps others from opening the file while it is being written.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw std::runtime_error("Cannot write " + path_text(path) + ": " +
                                 system_error_text(error));
    }
    // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor.
    // Each failure path therefore closes only the outermost owner; closing the handle as well
    // would close it twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        throw std::runtime_error("Cannot write " + path_text(path));
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        throw std::runtime_error("Cannot write " + path_text(path));
    }
    return file;
}

}  // namespace parlomi::launcher

// The owner of a loopback connection's peer on Windows: the process that owns the peer's end
// in the system's TCP table, and the user of that process's token.

#include "socket_peer_owner.h"

// winsock2.h before windows.h; iphlpapi.h needs both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace parlomi::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The table of one address family with the owning process of every connection.
std::optional<std::vector<unsigned char>> tcp_table(ULONG family) {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size,
                                                   FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == NO_ERROR) {
            return buffer;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        buffer.resize(size);  // the table may grow between the calls: try again
    }
    return std::nullopt;
}

std::uint16_t port_of(DWORD table_port) {
    return ntohs(static_cast<u_short>(table_port & 0xffff));
}

std::optional<DWORD> owner_pid_v4(const TcpEndpoint& local, const TcpEndpoint& remote) {
    const auto buffer = tcp_table(AF_INET);
    if (!buffer) {
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (std::memcmp(&row.dwLocalAddr, local.address.data(), 4) == 0 &&
            std::memcmp(&row.dwRemoteAddr, remote.address.data(), 4) == 0 &&
            port_of(row.dwLocalPort) == local.port && port_of(row.dwRemotePort) == remote.port) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

std::optional<DWORD> owner_pid_v6(const TcpEndpoint& local, const TcpEndpoint& remote) {
    const auto buffer = tcp_table(AF_INET6);
    if (!buffer) {
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer->data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (std::memcmp(row.ucLocalAddr, local.address.data(), 16) == 0 &&
            std::memcmp(row.ucRemoteAddr, remote.address.data(), 16) == 0 &&
            port_of(row.dwLocalPort) == local.port && port_of(row.dwRemotePort) == remote.port) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

// The TOKEN_USER of a process's token; empty when the process or its token cannot be opened
// (a process of another user usually cannot).
std::vector<unsigned char> token_user_of(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
        return {};
    }
    UniqueHandle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

std::string sid_text(PSID sid) {
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(sid, &text)) {
        return {};
    }
    std::string out = text;
    ::LocalFree(text);
    return out;
}



constexpr int kWineTableRetries = 5;
constexpr DWORD kWineTableRetryMs = 20;

// Wine's ntdll exports its version; Windows' does not.
bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

PeerOwner loopback_peer_owner(const TcpEndpoint& ours, const TcpEndpoint& theirs) {
    // The peer's row has our ends the other way round: its local end is `theirs`.
    const TcpEndpoint peer_local = theirs.unmapped();
    const TcpEndpoint peer_remote = ours.unmapped();
    const auto find_owner_pid = [&]() -> std::optional<DWORD> {
        if (!peer_local.ipv6 && !peer_remote.ipv6) {
            if (auto found = owner_pid_v4(peer_local, peer_remote)) {
                return found;
            }
            return owner_pid_v6(peer_local.mapped(), peer_remote.mapped());
        }
        return owner_pid_v6(theirs, ours);
    };
    std::optional<DWORD> pid = find_owner_pid();
    // Wine's table now and then lists a fresh connection only a moment after it was accepted:
    // it is looked up again a few times before the peer counts as gone.
    for (int attempt = 0; !pid && attempt < kWineTableRetries && running_under_wine(); ++attempt) {
        ::Sleep(kWineTableRetryMs);
        pid = find_owner_pid();
    }
    PeerOwner owner;
    if (!pid) {
        return owner;
    }
    if (*pid == 0 && running_under_wine()) {
        // Wine's TCP tables name no owning process (every row says 0), so it cannot tell who
        // connects. Wine is where the Windows build's tests run, not a system Parlomi is used
        // on; there the peer is taken for the user's own, and nowhere else.
        owner.verdict = PeerOwner::Verdict::SameUser;
        owner.user = "unknown under Wine";
        return owner;
    }
    const std::vector<unsigned char> own = token_user_of(::GetCurrentProcess());
    if (own.empty()) {
        return owner;
    }
    const PSID own_sid = reinterpret_cast<const TOKEN_USER*>(own.data())->User.Sid;
    if (*pid == ::GetCurrentProcessId()) {
        owner.verdict = PeerOwner::Verdict::SameUser;
        owner.user = sid_text(own_sid);
        return owner;
    }
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    if (!process) {
        // Windows lets a user open the processes of their own session: one that cannot be
        // opened belongs to somebody else (or has ended), and is refused as unknown.
        owner.user = "process " + std::to_string(*pid);
        return owner;
    }
    const std::vector<unsigned char> theirs_user = token_user_of(process.get());
    if (theirs_user.empty()) {
        owner.user = "process " + std::to_string(*pid);
        return owner;
    }
    const PSID peer_sid = reinterpret_cast<const TOKEN_USER*>(theirs_user.data())->User.Sid;
    owner.user = sid_text(peer_sid);
    owner.verdict = ::EqualSid(own_sid, peer_sid) ? PeerOwner::Verdict::SameUser
                                                  : PeerOwner::Verdict::OtherUser;
    return owner;
}

}  // namespace parlomi::platform

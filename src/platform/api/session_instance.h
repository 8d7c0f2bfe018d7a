#pragma once
// The one running application of a user's login session (Windows): a name that one process at a
// time holds, given up by the system when that process ends, however it ends (a crash leaves no
// stale lock behind), and the name of the local channel through which a later start reaches the
// holder. On Linux the desktop application keeps a lock file and its socket in the user's
// private runtime folder instead (src/ui/shell/single_instance.cpp).

#include <memory>
#include <string>

namespace parlomi::platform {

// Held while it lives.
class SessionInstanceHold {
  public:
    virtual ~SessionInstanceHold() = default;
};

struct SessionInstanceClaim {
    enum class Result {
        Claimed,        // `hold` is this process's until it is destroyed
        HeldByAnother,  // another process of this user's session holds the name
        Failed,         // the system refused (`error` says why)
    };
    Result result = Result::Failed;
    std::unique_ptr<SessionInstanceHold> hold;
    std::string error;
};

// Claims `application`'s name for this user's login session.
SessionInstanceClaim claim_session_instance(const std::string& application);

// "<application>-<user>-<session number>": the same for every process of the user's session,
// different for other users and sessions (UTF-8).
std::string session_instance_name(const std::string& application);

}  // namespace parlomi::platform

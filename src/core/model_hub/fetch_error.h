#pragma once
// The one exception type of the model hub client. Its text is meant for people (a log line, a
// message on a download screen); its kind is meant for code that has to react differently to,
// say, a missing network and a refused token.

#include <stdexcept>
#include <string>

namespace parlomi {

class ModelFetchError : public std::runtime_error {
  public:
    enum class Kind {
        InvalidSize,  // the size cannot stand as a folder name, or the hub does not publish it
        Offline,      // the network is off (HF_HUB_OFFLINE, local files only) and no copy is cached
        Unreachable,  // no answer from the hub: connection, timeout or a server error
        Unauthorized,  // HTTP 401 or 403
        NotFound,      // HTTP 404, or the repository lists no model files
        BadResponse,   // an answer that does not have the hub's shape
        Integrity,     // a downloaded file does not match the hub's digest or size
        Storage,       // the output folder cannot be written
        Cancelled,     // the caller asked to stop
    };

    ModelFetchError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace parlomi

#pragma once
// The one error type of the platform layer. Its text says what went wrong in words a user can
// act on ("unknown key name 'foo' in hotkey 'ctrl+foo'", "cannot open X display ':3'").

#include <stdexcept>

namespace parlomi::platform {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The user said no to a request of the desktop (its dialog asking whether Parlomi may do it).
class Refused : public Error {
  public:
    using Error::Error;
};

}  // namespace parlomi::platform

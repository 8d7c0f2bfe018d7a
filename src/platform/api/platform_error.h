#pragma once
// The one error type of the platform layer. Its text says what went wrong in words a user can
// act on ("unknown key name 'foo' in hotkey 'ctrl+foo'", "cannot open X display ':3'").

#include <stdexcept>

namespace parlomi::platform {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace parlomi::platform

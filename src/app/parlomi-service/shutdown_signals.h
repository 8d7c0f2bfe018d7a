#pragma once
// Turns SIGINT and SIGTERM into a call on the event loop's thread (the handler itself only
// writes one byte to a pipe).

#include <functional>

namespace parlomi {

// Installs the handlers; `on_signal` then runs on the calling thread's event loop, once per
// signal received. Call once per process.
void on_shutdown_signal(std::function<void()> on_signal);

}  // namespace parlomi

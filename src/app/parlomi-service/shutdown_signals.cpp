/*
 * Carries a signal from its handler to the Qt event loop through a pipe, whose read end a socket
 * notifier watches.
 */
#include "shutdown_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

namespace parlomi {
namespace {

int signal_pipe[2] = {-1, -1};

extern "C" void write_signal_byte(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void on_shutdown_signal(std::function<void()> on_signal) {
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining read
    // returns once the pipe is empty.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the signal pipe");
    }
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [on_signal = std::move(on_signal)] {
                         char byte = 0;
                         // Empties the pipe first, so signals that arrived together lead to a
                         // single call.
                         while (::read(signal_pipe[0], &byte, 1) > 0) {
                         }
                         on_signal();
                     });
    // The handlers go in last, when the pipe they write to exists.
    struct sigaction action {};
    action.sa_handler = write_signal_byte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace parlomi

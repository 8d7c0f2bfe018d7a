#include "shutdown_signals.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdexcept>

namespace parlomi {
namespace {

std::function<void()> shutdown_call;

// Runs on a thread of the console's own: hands the call to the event loop and returns.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { shutdown_call(); }, Qt::QueuedConnection);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void on_shutdown_signal(std::function<void()> on_signal) {
    shutdown_call = std::move(on_signal);
    if (!SetConsoleCtrlHandler(on_console_event, TRUE)) {
        throw std::runtime_error("cannot install the console control handler");
    }
}

}  // namespace parlomi

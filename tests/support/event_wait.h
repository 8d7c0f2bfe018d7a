#pragma once
// Waiting in tests that need the Qt event loop to run meanwhile (queued deliveries, timers).

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace parlomi::test {

// Processes events until `done` holds or `ms` pass; returns whether it held.
inline bool process_events_until(const std::function<bool()>& done, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets events run for `ms` (for a test that checks that something does not happen).
inline void process_events_for(int ms) {
    process_events_until([] { return false; }, ms);
}

}  // namespace parlomi::test

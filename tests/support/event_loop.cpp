/*
 * Spins the Qt event loop in short slices so that a test can wait in real time while its own code
 * stays on the stack.
 */
#include "event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace testsupport {

bool pumpUntil(const std::function<bool()> &predicate, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    while (!predicate()) {
        if (timer.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents does not carry out deleteLater requests by itself, so deferred deletions
        // are delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!predicate()) QThread::usleep(200);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds duration) {
    QDeadlineTimer timer(duration);
    while (!timer.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

void drainEvents() {
    // The cap stops events that keep posting new ones from looping forever.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace testsupport

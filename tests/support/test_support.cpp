/*
 * Reads the folders given through environment variables, which are empty when unset, and polls a
 * condition while the event loop keeps running.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace polvane::test {

QString sourceDir() { return qEnvironmentVariable("POLVANE_SOURCE_DIR"); }
QString binaryDir() { return qEnvironmentVariable("POLVANE_BINARY_DIR"); }
QString sandboxDir() { return qEnvironmentVariable("POLVANE_TEST_SANDBOX"); }

bool waitForImpl(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so one that already holds passes even with a
    // zero timeout.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace polvane::test

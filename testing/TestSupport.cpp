#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <unistd.h>

namespace vorlan::testing {

bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

QString sourceDir() { return qEnvironmentVariable("VORLAN_SOURCE_DIR", QStringLiteral(VORLAN_SOURCE_DIR_DEFAULT)); }
QString buildDir() { return qEnvironmentVariable("VORLAN_BUILD_DIR", QStringLiteral(VORLAN_BUILD_DIR_DEFAULT)); }

QString rootSkipReason() {
    if (geteuid() != 0) return QStringLiteral("needs root (network namespaces); run the tests as root to include it");
    return {};
}

} // namespace vorlan::testing

#pragma once
// An X server (Xvfb) of a test program's own, optionally with a tray host,
// for the screenshot and road tests.
#include "testing/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

namespace vorlan::testing {

// An X server of our own on a free display number, with a tray host docked
// at its top edge. Both end with the test program.
class VirtualDisplay {
public:
    // Empty when running; otherwise why not. Without a tray host when
    // `withTray` is false.
    QString start(bool withTray = true) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (xvfb.isEmpty()) return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
        if (withTray && trayer.isEmpty())
            return QStringLiteral("trayer is not installed (Debian package trayer)");
        int number = 0;
        for (int candidate = 90 + int(QCoreApplication::applicationPid() % 400); candidate < 600;
             ++candidate) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(candidate)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(candidate))) {
                number = candidate;
                break;
            }
        }
        if (!number) return QStringLiteral("no free X display number");
        display_ = QStringLiteral(":%1").arg(number);
        server_.start(xvfb,
                      {display_, QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1024x640x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       // ends with its last client, also when the test program is killed
                       QStringLiteral("-terminate")});
        if (!server_.waitForStarted(5000)) return QStringLiteral("Xvfb did not start");
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        for (int waited = 0; !QFileInfo::exists(socket); waited += 50) {
            if (waited > 10000 || server_.state() != QProcess::Running)
                return QStringLiteral("Xvfb did not come up");
            QThread::msleep(50);
        }
        if (!withTray) return {};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        tray_.setProcessEnvironment(environment);
        tray_.start(
            trayer,
            {QStringLiteral("--edge"),        QStringLiteral("top"),           QStringLiteral("--align"),
             QStringLiteral("right"),         QStringLiteral("--widthtype"),   QStringLiteral("pixel"),
             QStringLiteral("--width"),       QStringLiteral("160"),           QStringLiteral("--heighttype"),
             QStringLiteral("pixel"),         QStringLiteral("--height"),      QStringLiteral("32"),
             QStringLiteral("--transparent"), QStringLiteral("false"),         QStringLiteral("--tint"),
             QStringLiteral("0x2b2b3a"),      QStringLiteral("--SetDockType"), QStringLiteral("true"),
             QStringLiteral("--expand"),      QStringLiteral("false")});
        if (!tray_.waitForStarted(5000)) return QStringLiteral("trayer did not start");
        return {};
    }
    void stop() {
        for (QProcess *process : {&tray_, &server_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) process->kill();
            process->waitForFinished(1000);
        }
    }
    QString display() const { return display_; }

private:
    QString display_;
    QProcess server_, tray_;
};

// The main of a screenshot test: its own X server (none when VORLAN_NO_XVFB
// is set), a QApplication drawing on it, then every test. `skipReason` says
// why the tests cannot draw; they skip with it.
inline int runOnVirtualDisplay(int argc, char **argv, bool withTray, QString &skipReason) {
    VirtualDisplay display;
    skipReason = qEnvironmentVariableIsEmpty("VORLAN_NO_XVFB") ? display.start(withTray)
                                                                : QStringLiteral("VORLAN_NO_XVFB is set");
    if (skipReason.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display.display().toLocal8Bit());
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = runAllTests();
    }
    display.stop();
    return status;
}

} // namespace vorlan::testing

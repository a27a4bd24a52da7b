#pragma once
// Where systemd-logind's manager is reached: the system bus by default; tests
// point it at a stand-in on their private session bus.
#include <QDBusConnection>
#include <QString>

namespace vorlan::platform {

struct LogindAddress {
    QDBusConnection bus = QDBusConnection::systemBus();
    QString service = QStringLiteral("org.freedesktop.login1");
    QString path = QStringLiteral("/org/freedesktop/login1");
    QString interface = QStringLiteral("org.freedesktop.login1.Manager");
};

} // namespace vorlan::platform

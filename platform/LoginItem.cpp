/*
 * Turns launch at login on and off by writing or deleting one desktop entry in the autostart
 * folder of the configuration home. The entry's text comes from a template whose placeholder is
 * replaced by the quoted launcher path. The file on disk is the only record of the setting, so a
 * change made outside the program shows at the next query.
 */
#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace vorlan::platform {

namespace {
Error loginItemError(int code, const QString &message) {
    return Error{QStringLiteral("LoginItem"), code, message};
}
} // namespace

LoginItem::LoginItem(QString templatePath, QString launcherExecutable, QString configHome)
    : templatePath_(std::move(templatePath)), launcherExecutable_(std::move(launcherExecutable)),
      configHome_(std::move(configHome)) {
    // An empty variable counts as unset. With neither source given and a home of /home/u, the
    // entry lands in /home/u/.config/autostart.
    if (configHome_.isEmpty()) {
        configHome_ = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (configHome_.isEmpty()) configHome_ = QDir::homePath() + QStringLiteral("/.config");
    }
}

LoginItem LoginItem::forLauncher() {
    const auto bundle = Bundle::main();
    const QString templatePath =
        bundle ? bundle->resourcePath(QStringLiteral("autostart/VORLANVPNLauncher.desktop"), QStringLiteral("in"))
               : QString();
    return LoginItem(templatePath,
                     QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VORLANVPNLauncher")));
}

QString LoginItem::entryPath() const {
    return configHome_ + QStringLiteral("/autostart/") + QString::fromLatin1(kFileName);
}

bool LoginItem::isEnabled() const {
    return QFile::exists(entryPath());
}

// The outer quotes go on last so that they are not escaped themselves: /opt/a$b/50% becomes
// "/opt/a\$b/50%%".
QString LoginItem::quotedExec(const QString &program) {
    QString escaped;
    for (QChar ch : program) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') ||
            ch == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += ch;
    }
    // A literal percent sign would be read as a field code.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

Status LoginItem::setEnabled(bool enabled) const {
    if (!enabled) {
        // An entry that is already gone counts as success, so disabling twice is fine.
        if (QFile::exists(entryPath()) && !QFile::remove(entryPath()))
            return loginItemError(3, QStringLiteral("cannot remove %1").arg(entryPath()));
        return Ok{};
    }
    QFile templateFile(templatePath_);
    // Checked before the folder is made: without a template (the path is empty when there is no
    // bundle) nothing on disk changes.
    if (!templateFile.open(QIODevice::ReadOnly))
        return loginItemError(1, QStringLiteral("autostart template missing: %1").arg(templatePath_));
    QString text = QString::fromUtf8(templateFile.readAll());
    text.replace(QStringLiteral("@EXEC@"), quotedExec(launcherExecutable_));
    if (!QDir().mkpath(configHome_ + QStringLiteral("/autostart")))
        return loginItemError(2, QStringLiteral("cannot create the autostart folder"));
    if (const Status written = writeFileAtomically(entryPath(), text.toUtf8()); !written)
        return loginItemError(2, QStringLiteral("cannot write %1").arg(written.error().message));
    return Ok{};
}

} // namespace vorlan::platform

/*
 * Builds a shell script that plays a command-line tool and exchanges files with it in one
 * temporary folder. The constructor writes the script, setOutput and setStatus leave answers in
 * files named by call number, and calls and lastStandardInput read back what the script recorded.
 * The script looks for its answers when it runs, so they must be set before that call.
 */
#include "FakeTools.h"

#include <QFile>

namespace vorlan::helper::testing {
namespace {

void writeFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data);
}

// A missing file reads as empty, so a tool that has not run yet has no calls.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

FakeTool::FakeTool(const QString &name) {
    const QString d = dir_.path();
    // n counts runs from 1. The third run uses output.3 and status.3 if they exist, else output.0
    // and status.0, else it prints nothing and exits with 0.
    path_ = writeScript(
        d, name,
        QStringLiteral("d='%1'\n"
                       "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
                       "for a in \"$@\"; do printf '%s|' \"$a\"; done >> \"$d/calls\"; echo >> \"$d/calls\"\n"
                       "if [ \"$1\" = -f ] && [ \"$2\" = - ]; then cat > \"$d/stdin\"; fi\n"
                       "if [ -f \"$d/output.$n\" ]; then cat \"$d/output.$n\"; "
                       "elif [ -f \"$d/output.0\" ]; then cat \"$d/output.0\"; fi\n"
                       "if [ -f \"$d/status.$n\" ]; then exit $(cat \"$d/status.$n\"); fi\n"
                       "exit $(cat \"$d/status.0\" 2>/dev/null || echo 0)\n")
            .arg(d));
}

void FakeTool::setOutput(int call, const QByteArray &output) {
    writeFile(dir_.filePath(QStringLiteral("output.%1").arg(call)), output);
}

void FakeTool::setStatus(int call, int status) {
    writeFile(dir_.filePath(QStringLiteral("status.%1").arg(call)), QByteArray::number(status));
}

QStringList FakeTool::calls() const {
    // Skipping empty parts drops the piece after the last line break.
    return QString::fromUtf8(readFile(dir_.filePath(QStringLiteral("calls"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray FakeTool::lastStandardInput() const {
    return readFile(dir_.filePath(QStringLiteral("stdin")));
}

QString FakeTool::writeScript(const QString &folder, const QString &name, const QString &body) {
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\n");
        file.write(body.toUtf8());
        // Closed before anyone runs it: Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::ExeOther);
    }
    return path;
}

} // namespace vorlan::helper::testing

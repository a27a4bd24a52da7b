#pragma once
// A fake command-line tool for tests: a shell script that records its
// arguments (and standard input for "-f -"), prints the output and exits
// with the status set for its n-th call (or the default ones).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vorlan::helper::testing {

class FakeTool {
public:
    explicit FakeTool(const QString &name = QStringLiteral("nft"));

    QString path() const { return path_; }
    // call 0 sets the default for every call without its own.
    void setOutput(int call, const QByteArray &output);
    void setStatus(int call, int status);
    // One entry per call: the arguments joined with '|'.
    QStringList calls() const;
    QByteArray lastStandardInput() const;

    // Writes an executable script with `body` into `folder`.
    static QString writeScript(const QString &folder, const QString &name, const QString &body);

private:
    QTemporaryDir dir_;
    QString path_;
};

} // namespace vorlan::helper::testing

#include "tunnel/CommandRunner.h"

#include "tunnel/ChildEnvironment.h"

#include <QProcess>

namespace vorlan::tunnel {

CommandResult ProcessCommandRunner::run(const QStringList &argv) {
    CommandResult result;
    if (argv.isEmpty()) return result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(childEnvironment());
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForStarted(timeoutMs_)) return result;
    result.started = true;
    if (!process.waitForFinished(timeoutMs_)) {
        process.kill();
        process.waitForFinished(1000);
        result.output = "timed out";
        return result;
    }
    result.output = process.readAll();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

} // namespace vorlan::tunnel

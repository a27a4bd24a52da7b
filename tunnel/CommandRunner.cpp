/*
 * Starts a program, hands it its input, and waits for its end on the calling thread;
 * ProcessCommandRunner puts its stored timeout on the same function.
 */
#include "tunnel/CommandRunner.h"

#include "tunnel/ChildEnvironment.h"

#include <QProcess>

namespace vorlan::tunnel {

CommandResult runProcess(const QStringList &argv, int timeoutMs, const QByteArray &input) {
    CommandResult result;
    if (argv.isEmpty()) return result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(childEnvironment());
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForStarted(timeoutMs)) return result;
    result.started = true;
    if (!input.isEmpty()) process.write(input);
    // Ends the child's input once what was written has gone out; a child that reads to end of file
    // would otherwise wait until the deadline.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        result.output = "timed out";
        return result;
    }
    result.output = process.readAll();
    // A child ended by a signal has no exit code of its own; -1 keeps succeeded() false.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

CommandResult ProcessCommandRunner::run(const QStringList &argv) {
    return runProcess(argv, timeoutMs_);
}

} // namespace vorlan::tunnel

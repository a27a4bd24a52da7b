/*
 * Gives child processes their variables, built up from an empty set, and ends a child by request
 * first and by force second.
 */
#include "tunnel/ChildEnvironment.h"

namespace vorlan::tunnel {

QProcessEnvironment childEnvironment(const QString &tempDir) {
    // Never empty (PATH at least): QProcess would take an empty one as "inherit".
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    if (!tempDir.isEmpty()) environment.insert(QStringLiteral("TMPDIR"), tempDir);
    return environment;
}

void endChild(QProcess &child, int graceMs) {
    if (child.state() == QProcess::NotRunning) return;
    child.terminate();
    // False when the child outlives the grace time, but also when it ended before the wait began;
    // kill() then has nothing left to do.
    if (!child.waitForFinished(graceMs)) {
        child.kill();
        // Lets QProcess collect the killed child, with a bound so that the caller is held for one
        // more second at most.
        child.waitForFinished(1000);
    }
}

} // namespace vorlan::tunnel

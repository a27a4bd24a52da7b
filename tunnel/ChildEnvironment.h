#pragma once
// The environment of every program the tunnel program starts. It holds
// CAP_NET_ADMIN and passes it on (ambient): a variable of its caller's that a
// library reads to find a file to load (LD_PRELOAD, OPENSSL_CONF,
// OPENSSL_MODULES, GCONV_PATH, …) would run the caller's code with it. So a
// child gets a small fixed set, built from nothing; nothing is inherited.
#include <QProcess>
#include <QProcessEnvironment>

namespace vorlan::tunnel {

// PATH of the system's folders only, LANG and LC_ALL C, and TMPDIR = `tempDir`
// when given (the folder this program chose and made for the child).
QProcessEnvironment childEnvironment(const QString &tempDir = {});

// Ends a child that runs: SIGTERM, `graceMs` to end, then SIGKILL.
void endChild(QProcess &child, int graceMs = 3000);

} // namespace vorlan::tunnel

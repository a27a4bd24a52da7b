#pragma once
// Small helpers shared by tests.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <vector>

class QProcess;

namespace vorlan::testing {

// Runs the Qt event loop until `done` returns true or `timeout` passes.
// Returns the last value of `done`.
bool spinUntil(const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The source tree (for fixtures) and the build tree.
QString sourceDir();
QString buildDir();

// The number on a "Name: value" line of a /proc file (KiB for sizes), as
// benchmarks read VmRSS, Pss or Threads; -1 when there is none.
long procField(const QString &file, const char *name);

// For benchmarks' summaries: the median of `values` (the mean of the middle
// two for an even count), and the 1, 5 and 15 minute load averages as text.
double median(std::vector<double> values);
QString loadAverage();

// The fields of /proc/PID/stat after the command name (which may hold
// blanks): [0] the state, [1] the parent's pid, [11] and [12] utime and
// stime; empty when there is no such process.
QList<QByteArray> procStatFields(qint64 pid);
// Whether the process exists and is not a zombie (one holds nothing).
bool processRunning(qint64 pid);

// A helper process of a benchmark (a server it must not count as its own):
// starts this program with `arguments` and waits (up to 2 min) for its first
// line, "TAG FIELD…"; the fields after the tag, or none when it did not come.
QList<QByteArray> startHelperProcess(QProcess &helper, const QStringList &arguments, const QByteArray &tag);
// In the helper: runs the event loop until standard input closes (the
// benchmark ended or let go of it).
int runUntilInputCloses();

// Why tests that need network namespaces cannot run here, or empty when
// they can: root, `ip`, and a probe that makes two namespaces joined by a
// veth pair with a tun device in one, as the lab and the kill-switch tests
// do. Probed once per process; every such test skips with this text.
QString namespaceSkipReason();
// The same check under its older name: root alone is not enough.
inline QString rootSkipReason() { return namespaceSkipReason(); }

// Runs `body` in a forked child with a mount namespace of its own and an
// empty tmpfs of `bytes` mounted at a fresh folder (handed to `body`), so a
// test can fill a disk without touching the machine's. Needs root (see
// namespaceSkipReason). Returns what `body` returned (empty when it found no
// fault), or why the child could not run it.
QString inSmallTmpfs(qint64 bytes, const std::function<QString(const QString &dir)> &body);

// What a test main returns when every test it ran was skipped; CTest shows
// such a binary as "Not Run" (vorlan_test sets SKIP_RETURN_CODE).
inline constexpr int kAllSkippedExitCode = 77;

// RUN_ALL_TESTS, then kAllSkippedExitCode when nothing failed and every test
// that ran was skipped. A binary with one passing test stays a pass.
int runAllTests();

} // namespace vorlan::testing

#pragma once
// Runs a program with an argument vector (never a shell) and a deadline.
#include <QByteArray>
#include <QStringList>

namespace vorlan::tunnel {

struct CommandResult {
    bool started = false;
    int exitCode = -1;
    QByteArray output; // stdout and stderr
    bool succeeded() const { return started && exitCode == 0; }
};

// Runs argv with the children's clean environment, `input` on its standard
// input, and `timeoutMs` for the start and again for the end.
CommandResult runProcess(const QStringList &argv, int timeoutMs, const QByteArray &input = {});

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // argv[0] is the program.
    virtual CommandResult run(const QStringList &argv) = 0;
};

class ProcessCommandRunner : public CommandRunner {
public:
    explicit ProcessCommandRunner(int timeoutMs = 5000) : timeoutMs_(timeoutMs) {}
    CommandResult run(const QStringList &argv) override;

private:
    int timeoutMs_;
};

} // namespace vorlan::tunnel

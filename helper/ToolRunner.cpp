/*
 * Runs queued commands one at a time, in order, either as a child process or as a function called
 * in place. A run starts when nothing else is running, and its end, whether by exit, crash, failed
 * start or time-out, goes through finish, which reports the status and starts the next. The
 * child's signals arrive through the event loop, so the owner's thread must run one.
 */
#include "helper/ToolRunner.h"

#include "helper/HelperConstants.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace vorlan::helper {
namespace {

// Ends the tool and whatever it started (its own process group).
void killTool(QProcess &process) {
    // The negative id signals the whole group, which the child creates before it executes the
    // tool. The direct kill after it covers a child that has not got that far.
    if (const qint64 pid = process.processId(); pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process.kill();
    process.waitForFinished(1000);
}

} // namespace

ToolRunner::ToolRunner(std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), timeout_(timeout), timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    connect(timer_.get(), &QTimer::timeout, this, [this] {
        if (!process_) return;
        // Waiting for the killed tool can emit finished, which would report a crash (128) before
        // the time-out status (124) is given. Disconnecting first prevents that.
        process_->disconnect(this);
        killTool(*process_);
        finish(kStatusToolTimedOut);
    });
}

ToolRunner::~ToolRunner() {
    // A tool still running is killed without its onFinished being called, and queued runs are
    // dropped likewise.
    if (process_) {
        process_->disconnect();
        killTool(*process_);
    }
}

void ToolRunner::enqueue(ToolRun run) {
    pending_.push_back(std::move(run));
    if (!running_) startNext();
}

bool ToolRunner::isBusy() const {
    // Inside an onFinished callback the run just ended no longer counts.
    return running_ || !pending_.empty();
}

void ToolRunner::startNext() {
    if (pending_.empty()) return;
    running_ = true;
    current_ = std::move(pending_.front());
    pending_.pop_front();

    if (current_.inProcess) {
        const auto output = [this](const QByteArray &chunk) {
            if (chunk.isEmpty()) return;
            if (current_.onOutput)
                current_.onOutput(chunk);
            else
                std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stdout);
        };
        // This blocks until the function returns, and the timer is not armed for it. Anything it
        // enqueues waits, as running_ is already set.
        const int status = current_.inProcess(output);
        std::fflush(stdout);
        finish(status);
        return;
    }

    process_ = std::make_unique<QProcess>();
    // Tools run with a fixed environment, not whatever the helper inherited.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process_->setProcessEnvironment(environment);
    // A tool lives no longer than its command: it is killed with the helper
    // (a killed helper's client has already been told the command failed),
    // and in a group of its own so a time-out ends what it started too.
    const pid_t helperPid = ::getpid();
    process_->setChildProcessModifier([helperPid] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the helper died before the death signal was set up, none would come, so the child
        // exits by itself.
        if (::getppid() != helperPid) ::_exit(kStatusToolNotStarted);
    });
    process_->setProgram(current_.program);
    process_->setArguments(current_.arguments);
    if (current_.onOutput) {
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(process_.get(), &QProcess::readyReadStandardOutput, this, [this] {
            const QByteArray chunk = process_->readAllStandardOutput();
            if (!chunk.isEmpty() && current_.onOutput) current_.onOutput(chunk);
        });
    } else {
        process_->setProcessChannelMode(QProcess::ForwardedChannels);
    }
    if (current_.standardInput.isEmpty()) process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_.get(), &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
        // Output still buffered at exit is delivered before onFinished is called.
        if (current_.onOutput) {
            const QByteArray rest = process_->readAllStandardOutput();
            if (!rest.isEmpty()) current_.onOutput(rest);
        }
        finish(exitStatus == QProcess::NormalExit ? exitCode : kStatusToolCrashed);
    });
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(kStatusToolNotStarted);
    });
    const quint64 generation = ++generation_;
    process_->start();
    // A failed start can call finish inside start(), and that may already have begun another run.
    // If this one was generation 5 and the field now reads 6, process_ belongs to the newer run
    // and must not get this input or timer.
    if (generation != generation_ || !running_) return; // failed to start and already finished
    if (!current_.standardInput.isEmpty() && process_->state() != QProcess::NotRunning) {
        process_->write(current_.standardInput);
        // Closing the channel gives the tool its end of input once the data is written.
        process_->closeWriteChannel();
    }
    timer_->start(timeout_);
}

void ToolRunner::finish(int status) {
    if (!running_) return;
    timer_->stop();
    running_ = false;
    // The callback is moved out and the state cleared before it is called, because it may enqueue
    // a run that fills current_ and process_ again.
    auto done = std::move(current_.onFinished);
    current_ = {};
    if (process_) {
        process_->disconnect(this);
        // Deleting a QProcess from inside its own signal is not allowed.
        process_.release()->deleteLater();
    }
    if (done) done(status);
    // The callback may have started a run already; starting a second would overwrite it.
    if (!running_) startNext();
}

} // namespace vorlan::helper

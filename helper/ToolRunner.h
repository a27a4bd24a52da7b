#pragma once
// The work queue: tool runs start one at a time, in order, on the thread that
// owns the runner. Output is read as it arrives, so a tool that prints a lot
// never stalls on a full pipe, and a run that hangs is ended after a time-out.
#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QProcess;
class QTimer;

namespace vorlan::helper {

struct ToolRun {
    QString program;
    QStringList arguments;
    QByteArray standardInput;                         // written, then closed
    std::function<void(const QByteArray &)> onOutput; // standard output chunks; null: passed through
    std::function<void(int status)> onFinished;       // exit status, or a kStatusTool… value
    // Set: done in this process in its turn instead of starting `program`;
    // returns the status and hands standard output to its argument.
    std::function<int(const std::function<void(const QByteArray &)> &)> inProcess;
};

class ToolRunner : public QObject {
    Q_OBJECT
public:
    explicit ToolRunner(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                        QObject *parent = nullptr);
    ~ToolRunner() override;

    void enqueue(ToolRun run);
    // True while a run is going or waiting.
    bool isBusy() const;

private:
    void startNext();
    void finish(int status);

    std::chrono::milliseconds timeout_;
    std::deque<ToolRun> pending_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTimer> timer_;
    ToolRun current_;
    bool running_ = false;
    quint64 generation_ = 0;
};

} // namespace vorlan::helper

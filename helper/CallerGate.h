#pragma once
// Runs the caller check of each new connection on worker threads, so the
// main thread keeps answering accepted clients while callers are checked,
// and shares the workers fairly between users: one user's checks run one at
// a time, in turn with other users', and only a few may wait; further
// connections of that user are refused at once. So a local user who floods
// the socket with large or slow callers delays only their own.
#include "helper/CallerCheck.h"

#include <QObject>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>

namespace vorlan::helper {

class CallerGate : public QObject {
public:
    static constexpr int kWorkers = 4;
    static constexpr int kPerUserRunning = 1;
    static constexpr int kPerUserWaiting = 8;

    // `verdict` runs on the gate's thread with the connection's descriptor,
    // the check's outcome (false also when the check failed) and what it saw
    // of the caller.
    using Verdict = std::function<void(int fd, const Result<bool> &valid, const CallerTraits &traits)>;

    CallerGate(const CallerCheck &check, Verdict verdict);
    ~CallerGate() override; // waits for checks that are running

    void submit(int fd);
    // True while a check is running or waiting.
    bool isBusy() const { return running_ > 0 || waitingCount_ > 0; }

private:
    struct Pending {
        int fd;
        std::shared_ptr<PeerProcess> peer;
    };
    struct User {
        std::deque<Pending> waiting;
        int running = 0;
    };

    void pump();
    void finished(uid_t uid, int fd, const Result<bool> &valid, const CallerTraits &traits);

    const CallerCheck &check_;
    Verdict verdict_;
    QThreadPool pool_;
    std::map<uid_t, User> users_;
    uid_t lastServed_ = 0;
    int running_ = 0;
    int waitingCount_ = 0;
};

} // namespace vorlan::helper

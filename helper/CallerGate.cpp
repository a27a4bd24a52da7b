/*
 * Queues connections by user id, checks their callers on a small thread pool and reports outcomes
 * through the verdict callback. The queues and counters have no lock, so submit, pump and finished
 * must run on the gate's own thread. A worker posts its result back to that thread, where finished
 * frees the slot and pumps again.
 */
#include "helper/CallerGate.h"

#include <unistd.h>

namespace vorlan::helper {

CallerGate::CallerGate(const CallerCheck &check, Verdict verdict)
    : check_(check), verdict_(std::move(verdict)) {
    pool_.setMaxThreadCount(kWorkers);
}

CallerGate::~CallerGate() {
    // Running tasks use check_ and this, so they must end before any member is destroyed.
    pool_.waitForDone();
    for (auto &[uid, user] : users_)
        for (const Pending &pending : user.waiting)
            ::close(pending.fd);
}

void CallerGate::submit(int fd) {
    auto peer = PeerProcess::fromSocket(fd);
    if (!peer) {
        verdict_(fd, peer.error(), {});
        return;
    }
    const uid_t uid = peer.value().uid();
    User &user = users_[uid];
    // With one check running and eight connections waiting, a user's tenth is refused.
    if (static_cast<int>(user.waiting.size()) >= kPerUserWaiting) {
        verdict_(fd, Error{CallerCheck::kErrorDomain, 2, QStringLiteral("too many connections waiting")}, {});
        return;
    }
    user.waiting.push_back({fd, std::make_shared<PeerProcess>(std::move(peer.value()))});
    ++waitingCount_;
    pump();
}

void CallerGate::pump() {
    // Round robin over the users with work, starting after the last one served.
    while (running_ < kWorkers && waitingCount_ > 0) {
        // With users 1000, 1001 and 1002 and 1001 served last, the search starts at 1002 and wraps
        // to 1000; seen limits it to one pass.
        auto next = users_.upper_bound(lastServed_);
        User *chosen = nullptr;
        uid_t chosenUid = 0;
        for (std::size_t seen = 0; seen < users_.size(); ++seen, ++next) {
            if (next == users_.end()) next = users_.begin();
            if (!next->second.waiting.empty() && next->second.running < kPerUserRunning) {
                chosen = &next->second;
                chosenUid = next->first;
                break;
            }
        }
        if (!chosen) return; // every waiting user is at their limit
        Pending work = std::move(chosen->waiting.front());
        chosen->waiting.pop_front();
        --waitingCount_;
        ++chosen->running;
        ++running_;
        lastServed_ = chosenUid;
        pool_.start([this, work, uid = chosenUid] {
            CallerTraits traits;
            const Result<bool> valid = check_.isValid(*work.peer, &traits);
            // Dropped if the gate is gone by then (it waits for this task first).
            QMetaObject::invokeMethod(
                this, [this, uid, fd = work.fd, valid, traits] { finished(uid, fd, valid, traits); },
                Qt::QueuedConnection);
        });
    }
}

void CallerGate::finished(uid_t uid, int fd, const Result<bool> &valid, const CallerTraits &traits) {
    --running_;
    auto found = users_.find(uid);
    if (found != users_.end()) {
        --found->second.running;
        // An entry with a running check must stay, as it holds the count that enforces the
        // per-user limit.
        if (found->second.running == 0 && found->second.waiting.empty()) users_.erase(found);
    }
    verdict_(fd, valid, traits);
    pump();
}

} // namespace vorlan::helper

#pragma once
// The process-wide state of the countries fetch: the waiting completions and
// the fetch in progress, under one lock that is never held while a completion
// or the SDK runs. Each started fetch has a number; only the fetch in progress
// may complete, so a late or repeated SDK answer, or a timed-out fetch's
// answer, changes nothing.
#include "app/inventory/model/Server.h"
#include "platform/Error.h"

#include <QList>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vorlan::inventory {

class FetchCoordinator {
public:
    using Result = vorlan::Result<QList<ServerPtr>>;
    using Completion = std::function<void(const Result &)>;

    static FetchCoordinator &shared();

    // Queues `completion`. Returns the number of a new fetch when the caller
    // must start one (none was running), and schedules its time-out.
    std::optional<quint64> enqueue(Completion completion);
    // True while `fetch` is the fetch in progress.
    bool isCurrent(quint64 fetch) const;
    // Ends `fetch`: takes the waiting completions, returns to idle, then calls
    // them on the main queue in order with `result`, and posts
    // "CountriesLoaded" after them for a non-empty success. Does nothing when
    // `fetch` is not the fetch in progress.
    void complete(quint64 fetch, const Result &result);

    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const;

private:
    mutable std::mutex mutex_;
    std::vector<Completion> waiting_;
    bool inProgress_ = false;
    quint64 current_ = 0;
    std::chrono::milliseconds timeout_;

    FetchCoordinator();
};

} // namespace vorlan::inventory

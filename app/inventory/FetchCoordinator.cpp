/*
 * Lets many callers share one countries request. Each caller hands its completion to enqueue; the
 * one that gets a number back starts the SDK work and passes that number to complete when it ends.
 * The SDK answer and the timer race to call complete: the first takes the waiting completions, and
 * the other finds its number no longer current.
 */
#include "app/inventory/FetchCoordinator.h"

#include "app/inventory/InventoryNotifications.h"
#include "app/inventory/KyrelDataFetcher.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <malloc.h>

namespace vorlan::inventory {

FetchCoordinator::FetchCoordinator() : timeout_(KyrelDataFetcher::kDefaultFetchTimeout) {}

FetchCoordinator &FetchCoordinator::shared() {
    // Never destroyed: a time-out may still be pending on a worker at exit.
    static FetchCoordinator *coordinator = new FetchCoordinator;
    return *coordinator;
}

std::optional<quint64> FetchCoordinator::enqueue(Completion completion) {
    quint64 fetch = 0;
    std::chrono::milliseconds limit{};
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(completion));
        // The completion is already in the list, so the running fetch will answer it as well.
        if (inProgress_) return std::nullopt;
        inProgress_ = true;
        fetch = ++current_;
        // Copied under the lock, so a later setTimeout affects only fetches started after it.
        limit = timeout_;
    }
    platform::DispatchQueue::global()->asyncAfter(limit, [this, fetch] {
        if (!isCurrent(fetch)) return;
        qWarning("[KyrelDataFetcher] the SDK did not answer the countries fetch in %lld ms",
                 static_cast<long long>(timeout().count()));
        complete(fetch, KyrelDataFetcher::unavailableError());
    });
    return fetch;
}

bool FetchCoordinator::isCurrent(quint64 fetch) const {
    std::lock_guard lock(mutex_);
    return inProgress_ && current_ == fetch;
}

void FetchCoordinator::complete(quint64 fetch, const Result &result) {
    std::vector<Completion> taken;
    {
        std::lock_guard lock(mutex_);
        if (!inProgress_ || current_ != fetch) return;
        // Emptying the list and going idle in one locked step means a completion queued from now
        // on starts a new fetch instead of waiting for one that has ended.
        taken.swap(waiting_);
        inProgress_ = false;
    }
    platform::DispatchQueue::main()->async([taken = std::move(taken), result] {
        for (const Completion &completion : taken)
            if (completion) completion(result);
        // An error or an empty list still reaches the completions above, but is not announced.
        if (!result.ok() || result.value().isEmpty()) return;
        platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(notifications::kCountriesLoaded), result.value());
        // Reading, caching and listing a large inventory leaves tens of
        // megabytes freed inside the heap (and the SDK thread's arena); the
        // allocator keeps them resident unless told to give them back.
        ::malloc_trim(0);
    });
}

void FetchCoordinator::setTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    timeout_ = timeout;
}

std::chrono::milliseconds FetchCoordinator::timeout() const {
    std::lock_guard lock(mutex_);
    return timeout_;
}

} // namespace vorlan::inventory

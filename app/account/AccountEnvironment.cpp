/*
 * Keeps one process-wide set of hooks behind a mutex; current() returns a copy, so hooks run
 * outside the lock and may themselves call setCurrent.
 */
#include "app/account/AccountEnvironment.h"

#include <mutex>

namespace vorlan::account {

namespace {
std::mutex environmentMutex;
AccountEnvironment &slot() {
    static AccountEnvironment environment;
    return environment;
}
} // namespace

AccountEnvironment AccountEnvironment::current() {
    std::lock_guard lock(environmentMutex);
    return slot();
}

void AccountEnvironment::setCurrent(AccountEnvironment environment) {
    std::lock_guard lock(environmentMutex);
    slot() = std::move(environment);
}

} // namespace vorlan::account

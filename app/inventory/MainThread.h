#pragma once
// The inventory's lists (favourites, recents, the single stored copies) are
// read, changed and written back only on the main thread: that serialises
// every read-modify-write and delivers the notifications screens observe on
// the thread that draws them. Work asked for on another thread is queued to
// the main queue in the order it was asked.
#include "platform/Dispatch.h"

namespace vorlan::inventory {

inline bool isMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

// Runs `block` now on the main thread, else queues it there.
inline void onMainThread(platform::Block block) {
    if (isMainThread())
        block();
    else
        platform::DispatchQueue::main()->async(std::move(block));
}

} // namespace vorlan::inventory

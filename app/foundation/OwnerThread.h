#pragma once
// Work posted from another thread (SDK callbacks, notifications) lands on
// the thread that owns an object, the GUI thread for screens.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>

namespace vorlan::foundation {

// Runs `work` on `owner`'s thread: at once when already there, else queued
// in posting order, and dropped if the owner is gone by then.
inline void onOwnerThread(QObject *owner, std::function<void()> work) {
    if (QThread::currentThread() == owner->thread()) {
        work();
        return;
    }
    QPointer<QObject> guard(owner);
    QMetaObject::invokeMethod(
        owner,
        [guard, work = std::move(work)] {
            if (guard) work();
        },
        Qt::QueuedConnection);
}

} // namespace vorlan::foundation

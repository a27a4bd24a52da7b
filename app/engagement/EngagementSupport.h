#pragma once
// Small helpers the engagement screens share.
#include "app/foundation/Localized.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>

namespace vorlan::engagement {

using foundation::localizedOr;

// Runs `work` on `owner`'s thread (the GUI thread): at once when already
// there, else queued, and dropped if the owner is gone by then.
inline void onOwnerThread(QObject *owner, std::function<void()> work) {
    if (QThread::currentThread() == owner->thread()) {
        work();
        return;
    }
    QPointer<QObject> guard(owner);
    QMetaObject::invokeMethod(
        owner, [guard, work = std::move(work)] { if (guard) work(); }, Qt::QueuedConnection);
}

} // namespace vorlan::engagement

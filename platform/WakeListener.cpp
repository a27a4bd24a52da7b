/*
 * Subscribes to logind's sleep signal for as long as the object lives and turns the resume half of
 * it into a call of the stored callback.
 */
#include "platform/WakeListener.h"

#include <QDebug>

namespace vorlan::platform {

namespace {
const QString kSignal = QStringLiteral("PrepareForSleep");
}

WakeListener::WakeListener(LogindAddress address, std::function<void()> woke, QObject *parent)
    : QObject(parent), address_(std::move(address)), woke_(std::move(woke)) {
    // The && keeps a missing bus from being asked for a match; listening_ then stays false and the
    // destructor has no match to remove.
    listening_ = address_.bus.isConnected() &&
                 address_.bus.connect(address_.service, address_.path, address_.interface, kSignal, this,
                                      SLOT(prepareForSleep(bool)));
    if (!listening_) qWarning() << "[Platform] cannot hear" << address_.service << "announce sleep and wake";
}

WakeListener::~WakeListener() {
    if (listening_)
        address_.bus.disconnect(address_.service, address_.path, address_.interface, kSignal, this,
                                SLOT(prepareForSleep(bool)));
}

void WakeListener::prepareForSleep(bool start) {
    if (!start && woke_) woke_();
}

} // namespace vorlan::platform

/*
 * Keeps the state behind the Locations header: whether the refresh view shows, the last ping text
 * and the refreshing flag. viewDidLoad() subscribes to notifications, viewWillAppear() loads the
 * current values, and later notifications update them on the main thread. A refresh click only
 * posts a request; the flag it sets is cleared when the ping time notification arrives.
 */
#include "app/locations/ExploreController.h"

#include "app/inventory/MainThread.h"
#include "app/locations/LocationNotifications.h"
#include "app/locations/LocationText.h"

#include <QPointer>

namespace vorlan::locations {

QString ExploreModel::pingedAtText() const {
    return locations::pingedAtText(preference ? preference->pingedAt() : std::nullopt);
}

ExploreController::ExploreController(ExploreModel model, QObject *parent)
    : QObject(parent), model_(std::move(model)) {}

void ExploreController::viewDidLoad() {
    // The filled list doubles as the "already registered" mark; without this test a second call
    // would handle each notification twice.
    if (!observers_.empty()) return;
    QPointer<ExploreController> self(this);
    auto &center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(QString::fromLatin1(notifications::kEnablePingChanged),
                                            [self](const platform::Notification &n) {
                                                inventory::onMainThread([self, n] {
                                                    // The controller may be destroyed between the
                                                    // notification and this call, so the guarded pointer
                                                    // is tested here, when the closure runs.
                                                    if (self) self->enablePingChanged(n);
                                                });
                                            }));
    observers_.push_back(center.addObserver(QString::fromLatin1(notifications::kPingedAtChanged),
                                            [self](const platform::Notification &) {
                                                inventory::onMainThread([self] {
                                                    if (self) self->pingAtChanged();
                                                });
                                            }));
}

void ExploreController::viewWillAppear() {
    setShowRefreshPingView(model_.preference && model_.preference->enablePing());
    setLastPing(model_.pingedAtText());
}

void ExploreController::refreshPingClicked() {
    // Set before posting: if the pass ended inside post(), setting it afterwards would leave the
    // header refreshing.
    setRefreshing(true);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(notifications::kRefreshPingValues));
}

void ExploreController::enablePingChanged(const platform::Notification &notification) {
    // A notification that carries no bool leaves the view as it was.
    if (const bool *on = notification.objectAs<bool>()) setShowRefreshPingView(*on);
}

void ExploreController::pingAtChanged() {
    setRefreshing(false);
    setLastPing(model_.pingedAtText());
}

// This setter and the two below store the value before emitting, so a slot reads the new one, and
// stay silent when nothing changed.
void ExploreController::setShowRefreshPingView(bool value) {
    if (showRefreshPingView_ == value) return;
    showRefreshPingView_ = value;
    emit showRefreshPingViewChanged();
}

void ExploreController::setLastPing(const QString &value) {
    if (lastPing_ == value) return;
    lastPing_ = value;
    emit lastPingChanged();
}

void ExploreController::setRefreshing(bool value) {
    if (refreshing_ == value) return;
    refreshing_ = value;
    emit refreshingChanged();
}

} // namespace vorlan::locations

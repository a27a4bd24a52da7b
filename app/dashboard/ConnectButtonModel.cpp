/*
 * Turns a click on the Connect button into a disconnect, a gated connect or nothing, and turns
 * broadcast states into the button's animation and size. A click reads the SDK status afresh; the
 * connect path then goes from the stored recommended server through connect() to one facade call
 * picked by server type. The facade answers through a completion that carries only the dialog
 * hook, which is filtered by error code and moved to the application's thread. The presenter
 * shares no state with the model and is driven by render() and renderPaused().
 */
#include "app/dashboard/ConnectButtonModel.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/StoredRecords.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vorlan::dashboard {

namespace {
constexpr int kNoSubscription = 998;
constexpr int kAccountExpired = 701;
constexpr int kAccountDisabled = 533;
constexpr int kPasswordChanged = 999;

// The facade's completion may come from an SDK thread; dialogs are main-thread work.
void onMainThread(std::function<void()> work) {
    auto *app = QCoreApplication::instance();
    // Without an application object there is no thread to queue to, so the work runs in place. On
    // any other thread it is queued and runs after this function has returned.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}
// Takes the hook as an argument instead of a model, so it still works once the model is gone. An
// error with code 701 reaches the hook; one with code 5 is dropped without a dialog.
void showRefusalFor(const std::function<void(int)> &show, const std::optional<Error> &error) {
    if (!error || !show) return;
    const int code = error->code;
    if (code != kNoSubscription && code != kAccountExpired && code != kAccountDisabled &&
        code != kPasswordChanged)
        return;
    onMainThread([show, code] { show(code); });
}
} // namespace

ClickAction clickActionForStatus(int sdkStatus) {
    switch (sdkStatus) {
    case sdk::StatusConnecting:
    case sdk::StatusPausing:
    case sdk::StatusPaused:
        return ClickAction::Ignore;
    case sdk::StatusConnected:
        return ClickAction::Disconnect;
    // Any status not named above ends here, so an unknown value leads to a connect attempt, not to
    // an ignored click.
    default:
        return ClickAction::GateThenConnect;
    }
}

ConnectButtonModel::ConnectButtonModel(Collaborators collaborators) : c_(std::move(collaborators)) {}

void ConnectButtonModel::clicked() {
    if (!c_.vpn) return;
    switch (clickActionForStatus(c_.vpn->currentStatus())) {
    case ClickAction::Ignore:
        return;
    case ClickAction::Disconnect:
        c_.vpn->disconnect();
        if (c_.clearLastVPNStateConnected) c_.clearLastVPNStateConnected();
        return;
    case ClickAction::GateThenConnect:
        // A missing gate counts as consent.
        if (c_.canConnect && !c_.canConnect()) return;
        connectRecommended();
        return;
    }
}

void ConnectButtonModel::connectRecommended() {
    // Null both when there is no preference store and when no server could be decoded from it;
    // either way the fetch below runs.
    const auto server =
        c_.appDefaults
            ? foundation::decodedServer(
                  *c_.appDefaults, QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer))
            : nullptr;
    if (server) {
        connect(server);
        return;
    }
    if (c_.kyrel) c_.kyrel->fetchRecommendedLocation();
}

void ConnectButtonModel::connect(const inventory::ServerPtr &server) {
    if (!server) return;
    foundation::LastConnection context;
    context.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recommended);
    context.connectVia = vpn::rawValue(vpn::connectViaFor(server->type()));
    context.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Dashboard);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    context.server = server;
    context.nasIdentifier = QString();

    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Posted before the facade is checked and called, so observers hear of the request even when
    // nothing can be started.
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
    if (!c_.kyrel) return;

    // The completion may outlive this model, so it holds the dialog hook only.
    auto completion = [show = c_.showRefusal](std::optional<Error> error) { showRefusalFor(show, error); };
    switch (server->type()) {
    case inventory::ServerType::Country:
        c_.kyrel->connectToCountry(server, context, true, completion);
        break;
    case inventory::ServerType::City:
        c_.kyrel->connectToCity(server, context, true, completion);
        break;
    case inventory::ServerType::DedicatedIp:
        // An absent host list is passed as an empty one.
        c_.kyrel->connectToDedicatedIP(server->hosts.value_or(QList<account::DedicatedIPHost>{}), context,
                                       false, true, completion);
        break;
    case inventory::ServerType::FastestServer:
    case inventory::ServerType::Shortcut:
        // The fastest server as a smart connect, a shortcut as its country.
        c_.kyrel->connectToServer(context, true, completion);
        break;
    }
}

void ConnectButtonModel::handleConnectError(const std::optional<Error> &error) {
    showRefusalFor(c_.showRefusal, error);
}

bool ConnectButtonPresenter::render(vpn::KyrelConnectionState state,
                                    const std::optional<QString> &connectionId) {
    using S = vpn::KyrelConnectionState;
    const ConnectButtonLook before = look_;
    switch (state) {
    case S::Connected:
        // The side is left alone: 200 after Connecting, 100 when coming straight from the
        // disconnected look.
        look_.animation = QStringLiteral("connected_start");
        break;
    case S::Connecting:
        look_.side = 200;
        // Both absent or both equal: the running animation stays.
        if (connectionId != playedConnectingForId_) {
            // With ids a, a, b in a row, the animation is set on the first and third calls only.
            playedConnectingForId_ = connectionId;
            look_.animation = QStringLiteral("connecting_start");
        }
        break;
    case S::Disconnected:
    case S::UnableToConnect:
    case S::Paused:
        look_ = {QStringLiteral("disconnected"), 100};
        break;
    case S::Redialing:
    case S::Disconnecting:
    case S::UnableToBrowse:
    case S::Pausing:
        // These states keep the current look, so the result is false.
        break;
    }
    return !(before == look_);
}

void ConnectButtonPresenter::renderPaused() {
    look_ = {QStringLiteral("disconnected"), 100};
}

} // namespace vorlan::dashboard

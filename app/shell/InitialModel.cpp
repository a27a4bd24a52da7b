/*
 * Turns notifications about sign-in, the SDK, the connection and update checks into InitialStatus
 * values passed to statusChanged, and may dial a server shortly after the SDK reports. The
 * notification handlers run only after addObservers has registered them, and a status delivered
 * while statusChanged is empty is dropped, so set the callback first. The stored update record is
 * read afresh for connection changes and for the launch connection, so a required update can hold
 * the latter back. Work that may finish after the model is gone, the delayed launch check and the
 * connect callback, is guarded by alive_.
 */
#include "app/shell/InitialModel.h"

#include "app/account/VORLANVPNService.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/shell/UpdateRequirement.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Dispatch.h"

namespace vorlan::shell {

// center_ is read from c_, which works because c_ is declared before it and so is initialised
// first. It is a reference, so a centre passed in must outlive the model.
InitialModel::InitialModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)),
      center_(c_.center ? *c_.center : platform::NotificationCenter::defaultCenter()) {
    // Filled in once here, so sdkInitialized can call the scheduler without testing it.
    if (!c_.scheduleOnMain) {
        c_.scheduleOnMain = [](std::chrono::milliseconds delay, std::function<void()> work) {
            platform::DispatchQueue::main()->asyncAfter(delay, std::move(work));
        };
    }
}

// Pending callbacks hold only a weak_ptr to this flag: they find it either expired or false, and
// return without touching the model.
InitialModel::~InitialModel() {
    *alive_ = false;
}

bool InitialModel::isConnectedOrConnecting() const {
    const int status = c_.vpn ? c_.vpn->currentStatus() : 0;
    return status == sdk::StatusConnecting || status == sdk::StatusConnected;
}

void InitialModel::deliver(const InitialStatus &status) {
    if (statusChanged) statusChanged(status);
}

bool InitialModel::checkDataStoreVersion() {
    const qint64 stored = c_.appPreferences->dataStoreVersion();
    // Any difference counts, not just a newer bundle: stored 5 with bundle 4 signs out as well,
    // while 4 and 4 returns false with nothing changed.
    if (stored == c_.bundleDataStoreVersion) return false;
    // The new version is recorded only once the sign-out it asks for has
    // happened; a declined confirmation leaves the old one, so the next launch
    // asks again instead of keeping stale data silently.
    pendingDataStoreVersion_ = c_.bundleDataStoreVersion;
    // The pending version must be set before this call, because the sign-out may be reported while
    // logout still runs, and loggedInChanged(false) then stores it.
    if (c_.logout) c_.logout();
    // Covers a user who is already signed out, for whom no later change need arrive. If
    // loggedInChanged has stored the version already, the call finds nothing pending and does
    // nothing.
    if (!c_.user->loggedIn()) storePendingDataStoreVersion();
    return true;
}

// Safe to repeat: the pending value is reset after the write, so one version check leads to at
// most one write, and an ordinary sign-out with nothing pending writes nothing.
void InitialModel::storePendingDataStoreVersion() {
    if (!pendingDataStoreVersion_) return;
    c_.appPreferences->defaults()->setInteger(
        QString::fromLatin1(foundation::AppPreferenceKeys::kDataStoreVersion), *pendingDataStoreVersion_);
    pendingDataStoreVersion_.reset();
}

void InitialModel::addObservers() {
    // Old registrations are dropped first, so calling this again does not make each notification
    // arrive twice.
    tokens_.clear();
    tokens_.push_back(center_.addObserver(QString::fromLatin1(vpn::notifications::kSDKInitialized),
                                          [this](const platform::Notification &) { sdkInitialized(); }));
    tokens_.push_back(center_.addObserver(QString::fromLatin1(vpn::notifications::kVPNState),
                                          [this](const platform::Notification &n) { stateChanged(n); }));
    tokens_.push_back(center_.addObserver(QString::fromLatin1(foundation::notifications::kLoggedInChanged),
                                          [this](const platform::Notification &n) {
                                              // The value is carried as the notification's object;
                                              // one that holds no bool is ignored rather than read
                                              // as signed out.
                                              if (const bool *value = n.objectAs<bool>())
                                                  loggedInChanged(*value);
                                          }));
    tokens_.push_back(
        center_.addObserver(QString::fromLatin1(kShowDashboard), [this](const platform::Notification &n) {
            if (const bool *value = n.objectAs<bool>()) {
                // The comparison comes before the assignment and the signal after it, so a
                // repeated value emits nothing and a slot that reads showDashboard() sees the new
                // one.
                const bool changed = showDashboard_ != *value;
                showDashboard_ = *value;
                if (changed) emit showDashboardChanged();
            }
        }));
    tokens_.push_back(center_.addObserver(account::kVersionCheckApiResponded,
                                          [this](const platform::Notification &n) { updateReplied(n); }));
}

void InitialModel::checkForUpdateAndRefreshProfile() {
    if (c_.silentUpdateCheck) c_.silentUpdateCheck();
    if (c_.refreshProfile && c_.user && c_.user->loggedIn()) c_.refreshProfile();
}

void InitialModel::loggedInChanged(bool loggedIn) {
    // A sign-out completes a data-store change begun by checkDataStoreVersion, so the version is
    // stored before the routing screen hears of it.
    if (!loggedIn) storePendingDataStoreVersion();
    deliver({loggedIn ? InitialStatus::LoggedIn : InitialStatus::LoggedOut, {}});
}

// Returns the offer and, through `forced`, how binding it is: true for a required update, false
// for an optional one. When it is empty, stateChanged offers nothing. `forced` is written
// unconditionally and must not be null.
UpdateInfo InitialModel::storedUpdateInfo(std::optional<bool> *forced) const {
    const auto record = c_.appPreferences->updateAvailable();
    *forced = updateIsForced(record.availableVersion, record.forcedTillVersion, c_.runningVersion);
    return {record.availableVersion, record.releaseNoteURL, record.downloadUrl, record.appHash};
}

// Decides from the new connection state whether the stored offer should be shown now. An empty
// `forced` never equals true, so without a verdict on the stored version no case delivers
// anything.
void InitialModel::stateChanged(const platform::Notification &notification) {
    const auto *info = notification.objectAs<vpn::ConnectionInfo>();
    if (!info) return;
    std::optional<bool> forced;
    const UpdateInfo update = storedUpdateInfo(&forced);
    switch (info->state) {
    case vpn::KyrelConnectionState::Connected:
        if (forced == true) deliver({InitialStatus::LoggedIn, {}});
        break;
    // A failed connection brings up optional offers too; the other cases act on required ones
    // alone.
    case vpn::KyrelConnectionState::UnableToConnect:
        if (forced)
            deliver({*forced ? InitialStatus::ForceUpdateAvailable : InitialStatus::UpdateAvailable, update});
        break;
    case vpn::KyrelConnectionState::Disconnected:
        // A tunnel that drops by itself does not bring up the update screen; the user must have
        // disconnected.
        if (forced == true && info->manualDisconnection)
            deliver({InitialStatus::ForceUpdateAvailable, update});
        break;
    default:
        break;
    }
}

// Reports the reply according to three things: whether the update is required, whether the
// connection is busy and whether the check was silent. A silent reply is announced only for a
// required update with no busy connection; a check that was not silent always yields a status.
void InitialModel::updateReplied(const platform::Notification &notification) {
    const auto *notice = notification.objectAs<account::VersionCheckNotice>();
    if (!notice) return;
    const auto &reply = notice->version;
    // The running version also takes the place of the forced-till version here, whereas
    // storedUpdateInfo uses the one from the stored record.
    const auto forced = updateIsForced(reply.version, c_.runningVersion, c_.runningVersion);
    const bool busy = c_.vpn && sdk::isBusyStatus(c_.vpn->currentStatus());
    if (forced == true) {
        if (!busy) {
            deliver({InitialStatus::ForceUpdateAvailable,
                     {reply.version, reply.release_note_url, reply.app_binary_url.value_or(QString()),
                      reply.app_hash}});
        } else if (!notice->silent) {
            deliver({InitialStatus::ForceUpdateAvailableAndConnected, {}});
        }
        return;
    }
    if (!notice->silent) deliver({InitialStatus::AppUptoDate, {}});
}

void InitialModel::sdkInitialized(std::optional<int> statusAtReport) {
    // A connection left over from an earlier run is there when the SDK
    // reports; one asked for since (the kill-switch dialog's Try Again at
    // start) is the user's and stays.
    const int status = statusAtReport ? *statusAtReport
                       : c_.vpn       ? c_.vpn->currentStatus()
                                      : sdk::StatusInvalid;
    // The status at the time of the report decides, not the present one: a report made while idle
    // but heard after the user began connecting must not end that connection.
    if (c_.vpn && sdk::isBusyStatus(status)) {
        c_.vpn->disconnect();
    } else if (c_.vpn) {
        c_.vpn->fetchRecommendedLocation();
    }
    // The report may come on an SDK thread without an event loop; the check
    // runs on the main loop so it always fires.
    std::weak_ptr<bool> alive = alive_;
    // Scheduled whichever branch ran above. The flag is checked again when the delay ends, since
    // the model may have been destroyed meanwhile.
    c_.scheduleOnMain(c_.autoConnectDelay, [this, alive] {
        if (auto live = alive.lock(); live && *live) autoConnectOnLaunch();
    });
}

// Gives up quietly when the preference is off, a required update is stored, or a connection is
// already busy. The status is read again here because the user may have started connecting during
// the delay.
void InitialModel::autoConnectOnLaunch() {
    std::optional<bool> forced;
    storedUpdateInfo(&forced);
    if (!c_.preference->reconnectOnLaunch() || forced == true) return;
    if (!c_.vpn || sdk::isBusyStatus(c_.vpn->currentStatus())) return;
    switch (c_.preference->autoConnectVia()) {
    case foundation::AutoConnectVia::LastConnected: {
        const auto recents = c_.preference->recents();
        // Only the newest entry is considered: an empty list or a null first entry ends the
        // attempt, with no fallback to another mode.
        if (recents.isEmpty() || !recents.first()) return;
        autoConnect(recents.first(), vpn::rawValue(vpn::SelectedInterface::Recent));
        return;
    }
    case foundation::AutoConnectVia::Location: {
        const auto server = c_.preference->autoConnectServer();
        if (!server) return;
        autoConnect(server, vpn::rawValue(vpn::SelectedInterface::List));
        return;
    }
    case foundation::AutoConnectVia::AutoSelect:
    case foundation::AutoConnectVia::Recommended:
        connectRecommendedOnLaunch();
        return;
    }
}

// Dials the stored recommended server. When none can be decoded it only asks for a new one, and
// this launch check starts no connection.
void InitialModel::connectRecommendedOnLaunch() {
    const auto server =
        foundation::decodedServer(*c_.appPreferences->defaults(),
                                  QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    if (server) {
        autoConnect(server, vpn::rawValue(vpn::SelectedInterface::Recommended));
        return;
    }
    c_.vpn->fetchRecommendedLocation();
}

// Dials on behalf of the launch check, recording in the context that the app and not the user
// began it. `server` is dereferenced for its type, so callers must rule out null first.
void InitialModel::autoConnect(const inventory::ServerPtr &server, const QString &selectedInterface) {
    foundation::LastConnection context;
    context.selectedInterface = selectedInterface;
    context.connectVia = vpn::rawValue(vpn::connectViaFor(server->type()));
    context.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::None);
    context.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::AutoConnectOnLaunch);
    context.server = server;
    context.nasIdentifier = QString();
    // Announced before dialling, so observers learn of the request ahead of any result from
    // connect.
    center_.post(QString::fromLatin1(vpn::notifications::kConnectionRequested), server);
    // Every kind of server is dialled, the fastest server and shortcuts too:
    // announcing a connection that is never started leaves the screens waiting.
    std::weak_ptr<bool> alive = alive_;
    c_.vpn->connect(context, [this, alive](std::optional<Error> error) {
        if (auto live = alive.lock(); live && *live) handleAutoConnectError(error);
    });
}

// Success arrives as an empty optional. Errors other than the three account codes raise no alert
// here.
void InitialModel::handleAutoConnectError(const std::optional<Error> &error) {
    if (!error || !c_.showAccountAlert) return;
    if (error->code == 998 || error->code == 701 || error->code == 533) c_.showAccountAlert(error->code);
}

} // namespace vorlan::shell

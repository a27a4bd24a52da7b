/*
 * Builds the app's dialogs and carries out what the user picks in them. Fixed texts come from a
 * dialog table looked up by identifier; present() turns an entry into an AlertRequest, the
 * presenter shows it, and the pressed button comes back as a number to a handler. Effects such as
 * logging out, connecting, opening pages or quitting go through optional callbacks in
 * AlertEnvironment, tested before use. Handlers can run after the Alert that opened the dialog is
 * gone, so they capture copies of the environment or of the Alert, not this. Keep that when adding
 * a dialog.
 */
#include "app/ui/Alert.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/VPNProtocol.h"
#include "platform/NotificationCenter.h"
#include "sdk/KyrelManager.h"

#include <QDateTime>

namespace vorlan::ui {

using analytics::AnalyticsEvent;

namespace {

// Posted by the expired and the disabled account dialogs when the user asks for the other
// accounts.
const QString kShowVPNAccounts = QStringLiteral("ShowVPNAccountsNotification");

// Adapts a plain action to a dialog answer. A response other than the first button, a dismissal
// included, does nothing, and an empty action is accepted.
AlertPresenter::Answer firstButton(std::function<void()> action) {
    return [action = std::move(action)](int response) {
        if (response == kAlertFirstButton && action) action();
    };
}

// Replaces every "%@" in the localized text, so "Ticket %@" with "123" gives "Ticket 123". A
// translation without the placeholder comes back unchanged and the argument is lost without an
// error.
QString formatted(const char *key, const QString &argument) {
    QString text = foundation::localized(key);
    return text.replace(QStringLiteral("%@"), argument);
}

// Decodes from the defaults at each call, so a handler sees the connection stored when the user
// answers, not the one from when the dialog opened.
std::optional<foundation::LastConnection> lastConnection(const AlertEnvironment &env) {
    return foundation::decodedLastConnection(
        *env.defaults(), QString::fromLatin1(foundation::AppPreferenceKeys::kLastConnection));
}

// Without a stored dictionary the result is an empty map, so events are still sent, just without
// these properties.
QVariantMap connectedProperties(const AlertEnvironment &env) {
    return env.defaults()
        ->dictionaryForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kMixpanelConnectedProperties))
        .value_or(QVariantMap{});
}

// Builds a new store over the environment's defaults at each call, so a late handler needs no
// store object kept from the time the dialog opened.
foundation::PreservedPreferences preservedPreferences(const AlertEnvironment &env) {
    return foundation::PreservedPreferences(env.defaults(), foundation::User(env.defaults()));
}

int vpnAccountCount(const foundation::PreservedPreferences &preferences) {
    return static_cast<int>(preferences.vpnAccounts().size());
}

// An invalid or empty page, or no openURL callback, makes this a silent no-op. When parameters are
// wanted but appendAppParameters is not set, the plain page is opened instead.
void open(const AlertEnvironment &env, const QUrl &page, bool withAppParameters) {
    if (!page.isValid() || page.isEmpty() || !env.openURL) return;
    env.openURL(withAppParameters && env.appendAppParameters ? env.appendAppParameters(page) : page);
}

// Seconds since 1 January 2001, as the on-going connection id is written.
QString newConnectionId() {
    // The gap in seconds between 1 January 1970, where the system clock counts from, and 1 January
    // 2001.
    constexpr qint64 kReferenceDateOffset = 978307200;
    const double seconds = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
                           static_cast<double>(kReferenceDateOffset);
    // Fixed notation keeps a large number from being written with an exponent. A clock of
    // 978307201500 ms becomes 978307201.5, less the offset is 1.5, and the id reads "1.500000".
    // Two calls within the same millisecond give the same id.
    return QString::number(seconds, 'f', 6);
}

QVariantMap locationConflictProperties(const AlertEnvironment &env, vpn::ConnectVia connectVia,
                                       vpn::SelectedInterface selectedInterface,
                                       vpn::SelectedInterfaceScreen screen, const QString &locationName) {
    // The current location is taken from the stored last connection, not asked of the VPN. Without
    // a stored connection or server it stays empty, and the property is still sent.
    QString current;
    if (auto last = lastConnection(env); last && last->server) current = last->server->name();
    return {{QStringLiteral("connect_via"), vpn::rawValue(connectVia)},
            {QStringLiteral("selected_interface"), vpn::rawValue(selectedInterface)},
            {QStringLiteral("selected_interface_screen"), vpn::rawValue(screen)},
            {QStringLiteral("selected_location"), locationName},
            {QStringLiteral("currently_connected_location"), current}};
}

// Only the Login screen maps to "fa_login". Every other screen, and any value added to AppScreen
// later, is reported as already logged in.
QString signInMethod(foundation::AppScreen screen) {
    return screen == foundation::AppScreen::Login ? QStringLiteral("fa_login")
                                                  : QStringLiteral("fa_already_logged_in");
}

// Takes the tracker from the authentication's collaborators and not from the environment, so a
// caller without an authentication object cannot report the failure. A null tracker skips the
// event.
void trackFetchFailure(const account::UserAuthentication &authentication, const Error &error,
                       const QString &method, const char *action) {
    if (auto tracker = authentication.collaborators().eventTracker)
        tracker->track(AnalyticsEvent::FailFetchUserDetails,
                       QVariantMap{{QStringLiteral("reason"), error.message},
                                   {QStringLiteral("error_code"), error.code},
                                   {QStringLiteral("method"), method},
                                   {QStringLiteral("action"), QString::fromLatin1(action)}});
}

// Its callers run this before logout(), so the event is handed over before the sign-out starts.
// The reason strings are what tells the different sign-outs apart in the analytics.
void trackLogout(const AlertEnvironment &env, foundation::AppScreen screen, const char *reason) {
    if (auto tracker = env.makeEventTracker ? env.makeEventTracker() : nullptr)
        tracker->track(
            AnalyticsEvent::Logout,
            QVariantMap{{QStringLiteral("selected_interface_screen"), foundation::rawValue(screen)},
                        {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

void logout(const AlertEnvironment &env) {
    if (env.logout) env.logout();
}

// Posts the request notification and connects by the server's type.
void connectRequest(const AlertEnvironment &env, Alert alert, foundation::LastConnection request) {
    // Posted before the connect callback is checked, so observers hear of the request even when
    // nothing can connect. An observer must cast the std::any to the exact type of
    // LastConnection's server field, or the cast fails.
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(vpn::notifications::kConnectionRequested), std::any(request.server));
    if (!env.connect) return;
    // The callback holds its own copy of the Alert, so a connection that fails later can still
    // open a dialog. It is mutable because showDialogForConnectError is not const.
    env.connect(request,
                [alert](std::optional<Error> error) mutable { alert.showDialogForConnectError(error); });
}

} // namespace

// These strings are sent as the "via" property of the expiry event, so changing one splits its
// analytics. The switch has no default, which lets the compiler warn when an ExpiryVia value is
// added without a name.
QString rawValue(ExpiryVia via) {
    switch (via) {
    case ExpiryVia::Connect:
        return QStringLiteral("connect");
    case ExpiryVia::Login:
        return QStringLiteral("login");
    case ExpiryVia::AppLaunch:
        return QStringLiteral("app launch");
    case ExpiryVia::Profile:
        return QStringLiteral("profile");
    case ExpiryVia::Troubleshoot:
        return QStringLiteral("troubleshoot app errors");
    case ExpiryVia::VerifySubscription:
        return QStringLiteral("verify subscription status");
    }
    // Reached only by a value outside the listed cases, which yields an empty string.
    return {};
}

Alert::Alert(std::shared_ptr<AlertPresenter> presenter, AlertEnvironment environment)
    : presenter_(std::move(presenter)), environment_(std::move(environment)) {}

// Maps the first button to true and the second to false. Any other response, such as a dismissal,
// never calls the completion, so a caller must not wait for it.
AlertPresenter::Answer Alert::mapYesNoResponse(std::function<void(bool)> completion) {
    return [completion = std::move(completion)](int response) {
        if (!completion) return;
        if (response == kAlertFirstButton)
            completion(true);
        else if (response == kAlertSecondButton)
            completion(false);
    };
}

// The common path for dialogs described by the table. The window counts only when the table places
// the dialog on the caller's window, and is otherwise ignored, so passing one does not by itself
// attach the dialog.
void Alert::present(const DialogDescription &dialog, AlertPresenter::Answer answer, QWidget *window,
                    QWidget *accessory, const QString &messageOverride, const QStringList &buttonsOverride) {
    // Without a presenter the answer is dropped uncalled, so a completion wrapped in it does not
    // run either.
    if (!presenter_) return;
    AlertRequest request;
    request.identifier = QString::fromLatin1(dialog.identifier);
    request.title = dialogTitle(dialog);
    // The test is isNull, not isEmpty: a default QString keeps the table's text, while an empty
    // but non-null one replaces it with nothing. The button list differs, as there any empty list
    // means the table's buttons.
    request.message = messageOverride.isNull() ? dialogMessage(dialog) : messageOverride;
    request.buttons = buttonsOverride.isEmpty() ? dialogButtons(dialog) : buttonsOverride;
    request.style = dialog.style;
    // Looks at the final button list, after any override, so the theme is never requested for a
    // button that is not there.
    request.themedFirstButton = dialog.themed && !request.buttons.isEmpty();
    // A caller's window that is gone falls back to the first window.
    if (dialog.placement == AlertPlacement::CallerWindow) request.window = window;
    request.applicationModal = dialog.placement == AlertPlacement::ApplicationModal;
    request.accessory = accessory;
    presenter_->present(request, std::move(answer));
}

// --- plain notices and caller answers ---

void Alert::showError(const QString &title, const QString &message) {
    // Title and message come from the caller, so the table supplies just the identifier and the
    // style, and present() is bypassed. The button list is left empty, and the empty answer means
    // nothing follows the dialog.
    AlertRequest request;
    const auto &dialog = dialogDescription("showError");
    request.identifier = QString::fromLatin1(dialog.identifier);
    request.title = title;
    request.message = message;
    request.style = dialog.style;
    if (presenter_) presenter_->present(request, {});
}

void Alert::showInfo(const QString &title, const QString &message) {
    // Unlike showError this takes its buttons from the table, always themes the first one and
    // leaves the request's style at its default.
    AlertRequest request;
    const auto &dialog = dialogDescription("showInfo");
    request.identifier = QString::fromLatin1(dialog.identifier);
    request.title = title;
    request.message = message;
    request.buttons = dialogButtons(dialog);
    request.themedFirstButton = true;
    if (presenter_) presenter_->present(request, {});
}

void Alert::showSessionExpired(AlertPresenter::Answer completion) {
    present(dialogDescription("showSessionExpired"), std::move(completion));
}

void Alert::showWithAccessoryView(const QString &title, QWidget *view) {
    // The caller's view takes the place of a message, so the message is left unset. The answer is
    // empty, so a view that needs a result has to report it by itself.
    AlertRequest request;
    const auto &dialog = dialogDescription("showWithAccessoryView");
    request.identifier = QString::fromLatin1(dialog.identifier);
    request.title = title;
    request.buttons = dialogButtons(dialog);
    request.themedFirstButton = true;
    request.accessory = view;
    if (presenter_) presenter_->present(request, {});
}

void Alert::showDedicatedIPInfo() {
    present(dialogDescription("showDedicatedIPInfo"), {});
}

void Alert::showCharacterLimitExceeded() {
    present(dialogDescription("showCharacterLimitExceeded"), {});
}

void Alert::showDataStoreUpgraded() {
    present(dialogDescription("showDataStoreUpgraded"), {});
}

void Alert::showDedicatedIPInUse(std::function<void()> onConfirm) {
    present(dialogDescription("showDedicatedIPInUse"), firstButton(std::move(onConfirm)));
}

void Alert::showKillSwitchCannotChange(QWidget *window) {
    present(dialogDescription("showKillSwitchCannotChange"), {}, window);
}

void Alert::showSameLocation(vpn::ConnectVia connectVia, vpn::SelectedInterface selectedInterface,
                             vpn::SelectedInterfaceScreen screen, const QString &locationName) {
    // The event counts the popup being shown, so it is sent before the dialog and does not depend
    // on the answer.
    if (auto tracker = environment_.makeEventTracker ? environment_.makeEventTracker() : nullptr)
        tracker->track(
            AnalyticsEvent::ViewAlreadyConnectedPopup,
            locationConflictProperties(environment_, connectVia, selectedInterface, screen, locationName));
    present(dialogDescription("showSameLocation"), {});
}

void Alert::showErrorWithLink(const LinkedError &error) {
    AlertRequest request;
    const auto &dialog = dialogDescription("showErrorWithLink");
    request.identifier = QString::fromLatin1(dialog.identifier);
    // All the texts come from the error and the table gives only identifier and style. An error
    // without recovery options leads to a request with no buttons.
    request.title = error.localizedDescription;
    request.message = error.recoverySuggestion;
    request.buttons = error.recoveryOptions;
    request.style = dialog.style;
    // The error is a reference that may be gone when the user answers, so the environment and the
    // links are copied for the handler.
    const AlertEnvironment env = environment_;
    const QStringList links = error.recoveryLinks;
    if (!presenter_) return;
    presenter_->present(request, [env, links](int response) {
        // Only the first button acts, and only on the first link. Further links in the list are
        // never opened.
        if (response != kAlertFirstButton || links.isEmpty()) return;
        // Only a text that is one whole web address is opened.
        const QString text = links.first();
        // Strict mode makes QUrl refuse malformed input instead of repairing it, so a damaged text
        // does not turn into an address nobody wrote.
        const QUrl url(text, QUrl::StrictMode);
        const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
        // Each test stops a different input: a file or mailto link fails on the scheme, a scheme
        // with nothing after it on the host, a text with a line break at its end on the trim, and
        // a sentence containing an address on the space.
        if (!url.isValid() || !web || url.host().isEmpty() || text.trimmed() != text ||
            text.contains(QLatin1Char(' ')))
            return;
        if (env.openURL) env.openURL(url);
    });
}

void Alert::showDisconnectBeforeUpdate() {
    present(dialogDescription("showDisconnectBeforeUpdate"), {});
}

void Alert::showTicketSubmitted(const QString &ticketNumber) {
    // The ticket number has to be put into the text here, because present() would show the table's
    // message with its placeholder still in it.
    const auto &dialog = dialogDescription("showTicketSubmitted");
    present(
        dialog, [](int) {}, nullptr, nullptr, formatted(dialog.message, ticketNumber));
}

void Alert::showClearPreferencesConnected() {
    present(dialogDescription("showClearPreferencesConnected"), {});
}

void Alert::showDedicatedProtocolNotSupported(const foundation::PreservedPreferences &preferences,
                                              std::function<void()> onConfirm) {
    // The protocol name is read once, while the text is built. A later change of the selection
    // does not alter a dialog that is already open.
    const auto &dialog = dialogDescription("showDedicatedProtocolNotSupported");
    present(dialog, firstButton(std::move(onConfirm)), nullptr, nullptr,
            formatted(dialog.message, foundation::sdkName(preferences.selectedProtocol())));
}

// --- dialogs with handlers ---

void Alert::showPasswordChanged(foundation::AppScreen screen, Tracker eventTracker) {
    // Uses the tracker passed by the caller instead of making one from the environment as
    // trackLogout does, so a null tracker drops the event but the logout still happens.
    const AlertEnvironment env = environment_;
    present(dialogDescription("showPasswordChanged"), [env, screen, eventTracker](int response) {
        if (response != kAlertFirstButton) return;
        if (eventTracker)
            eventTracker->track(
                AnalyticsEvent::Logout,
                QVariantMap{{QStringLiteral("selected_interface_screen"), foundation::rawValue(screen)},
                            {QStringLiteral("reason"), QStringLiteral("password changed")}});
        logout(env);
    });
}

// Shown with a running countdown in the accessory view. The first button reconnects and the second
// gives up the kill switch block to get the internet back. The message replaces the table's text
// unless it is a null string.
void Alert::showKillSwitchUnableToConnect(QWidget *countdownView, std::function<void()> stopCountdown,
                                          Tracker eventTracker, const QString &message) {
    const AlertEnvironment env = environment_;
    present(
        dialogDescription("showKillSwitchUnableToConnect"),
        [env, stopCountdown, eventTracker](int response) {
            // Runs for every response, a dismissal included, before the choice is looked at.
            // Otherwise the countdown would go on after its dialog has closed.
            if (stopCountdown) stopCountdown();
            if (response == kAlertFirstButton) {
                // The new id is stored before reconnectVPN is called, so code that reads the key
                // during the reconnect finds the id of the new attempt.
                env.defaults()->setObject(
                    QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                    newConnectionId());
                if (env.reconnectVPN) env.reconnectVPN();
            } else if (response == kAlertSecondButton) {
                // Observers are notified before the firewall callback runs, so they must not
                // assume at that point that the block is already lifted.
                platform::NotificationCenter::defaultCenter().post(
                    QString::fromLatin1(vpn::notifications::kInternetResumed));
                if (env.disableFirewall) env.disableFirewall();
                // Read only for the event. Without a stored connection the interface is sent as an
                // empty string.
                const auto last = lastConnection(env);
                if (eventTracker)
                    eventTracker->track(AnalyticsEvent::ResumeInternetIks,
                                        QVariantMap{{QStringLiteral("selected_interface"),
                                                     last ? last->selectedInterface : QString()}});
            }
        },
        nullptr, countdownView, message);
}

void Alert::showLogoutWarning() {
    const AlertEnvironment env = environment_;
    // One question only, saying what logging out ends: the kill switch only
    // when it is on, the connection only when there is one.
    const bool killSwitchOn = preservedPreferences(env).enableIKS();
    // Busy covers pausing and paused too, not just a finished connection. Without a status
    // callback the user counts as not connected.
    const bool connected = env.vpnStatus && sdk::isBusyStatus(env.vpnStatus());
    // The kill switch wins over the connection: with both on the text is "quit.warning", with only
    // a connection the connected text, and with neither the plain logout warning.
    const char *message = killSwitchOn ? "quit.warning"
                          : connected  ? "logout.connected.alert.message"
                                       : "logout.warning.message";
    present(
        dialogDescription("showLogoutWarning"),
        [env](int response) {
            if (response != kAlertFirstButton) return;
            // The kill switch setting is turned off before the sign-out is scheduled, so the
            // delayed sign-out already finds it off.
            preservedPreferences(env).setEnableIKS(false);
            // Already agreed: the sign-out asks nothing more.
            auto signOut = [env] {
                // The confirmed variant is preferred because the plain logout callback may put its
                // own question. That one is used only when no confirmed variant is set.
                if (env.logoutConfirmed)
                    env.logoutConfirmed();
                else
                    logout(env);
            };
            if (env.schedule) env.schedule(500, signOut);
        },
        nullptr, nullptr, foundation::localized(message));
}

void Alert::showClearPreferences(std::shared_ptr<foundation::PreservedPreferences> preferences,
                                 QWidget *window) {
    // The handler shares ownership of the store, which keeps it alive until the user answers.
    present(dialogDescription("showClearPreferences"), firstButton([preferences] {
                if (preferences) preferences->clearPreferences();
            }),
            window);
}

void Alert::showChangeLanguage(QWidget *window) {
    // The relaunch runs on this copy, since the Alert that opened the dialog may no longer exist
    // when the user agrees.
    Alert self = *this;
    present(dialogDescription("showChangeLanguage"), firstButton([self]() mutable { self.relaunch(1.0); }),
            window);
}

void Alert::showReferAFriend(std::shared_ptr<foundation::PreservedPreferences> preferences,
                             Tracker eventTracker) {
    const AlertEnvironment env = environment_;
    present(dialogDescription("showReferAFriend"), [env, preferences, eventTracker](int response) {
        // A response that is neither button is not a decision, so it leaves no flag and no event
        // behind. The second button is a refusal and is tracked with "referred" false.
        if (response != kAlertFirstButton && response != kAlertSecondButton) return;
        const bool referred = response == kAlertFirstButton;
        if (referred) {
            // The flag records that the user chose to refer. It is set before the page opens and
            // does not depend on an invitation really being sent.
            if (preferences) preferences->setReferredAFriend(true);
            open(env, env.invitePage, true);
        }
        if (eventTracker)
            eventTracker->track(AnalyticsEvent::ReferAFriend,
                                QVariantMap{{QStringLiteral("referred"), referred}});
    });
}

void Alert::showRateOnStore(bool isPopup, std::shared_ptr<foundation::PreservedPreferences> preferences,
                            Tracker eventTracker) {
    const AlertEnvironment env = environment_;
    present(dialogDescription("showRateOnStore"), [env, isPopup, preferences, eventTracker](int response) {
        QString action;
        if (response == kAlertFirstButton) {
            action = QStringLiteral("Rate 5 Stars");
            // There is no store here: the product's own page takes the rating.
            open(env, env.reviewPage, true);
        } else if (response == kAlertSecondButton) {
            action = QStringLiteral("Remind Later");
        } else if (response == kAlertThirdButton) {
            action = QStringLiteral("Do not ask again");
        } else {
            // Closing the dialog without a choice ends here: no event is sent and the rated flag
            // is left alone.
            return;
        }
        // Rating and "Do not ask again" both set the flag, and only "Remind Later" leaves it as it
        // was. For the first button it is set on the choice itself, as nothing here learns whether
        // a rating was given.
        if (response != kAlertSecondButton && preferences) preferences->setRatedOnStore(true);
        if (eventTracker)
            eventTracker->track(
                AnalyticsEvent::StoreRating,
                QVariantMap{{QStringLiteral("action"), action},
                            {QStringLiteral("prompt-type"),
                             isPopup ? QStringLiteral("popup") : QStringLiteral("in-session")}});
    });
}

void Alert::showSwitchServer(Tracker eventTracker) {
    const AlertEnvironment env = environment_;
    if (eventTracker) eventTracker->track(AnalyticsEvent::ViewSwitchServerPopup, connectedProperties(env));
    Alert self = *this;
    present(dialogDescription("showSwitchServer"), [env, eventTracker, self](int response) {
        // Read again at answer time, because the stored properties may have changed since the view
        // event above was sent.
        const QVariantMap properties = connectedProperties(env);
        // Every response but the first button counts as a cancel, so a dismissal is tracked as one
        // too.
        if (response != kAlertFirstButton) {
            if (eventTracker) eventTracker->track(AnalyticsEvent::CancelSwitchServerPopup, properties);
            return;
        }
        if (eventTracker) eventTracker->track(AnalyticsEvent::AcceptSwitchServerPopup, properties);
        const auto last = lastConnection(env);
        // The accept event has already been sent at this point. Without a stored connection or
        // server there is nothing to switch from, so no connection is started.
        if (!last || !last->server) return;
        QString identifier;
        if (last->nasIdentifier)
            identifier = *last->nasIdentifier;
        else if (eventTracker)
            eventTracker->track(AnalyticsEvent::EmptyNasIdentifier, properties);
        // The exclusion list feeds the server filters: an empty entry filters
        // nothing and a repeated one filters the same server twice.
        const QString key =
            QString::fromLatin1(foundation::AppPreferenceKeys::kExculdedIdentifiersForSwitchServer);
        // With ["a1"] stored and "a7" as the current identifier, the list becomes ["a1", "a7"].
        // Accepting again while still on "a7" changes and writes nothing. The list must be stored
        // before connectRequest below, so that the new connection is chosen with the current
        // server already excluded.
        QStringList excluded = env.defaults()->stringArrayForKey(key).value_or(QStringList{});
        if (!identifier.isEmpty() && !excluded.contains(identifier)) {
            excluded << identifier;
            env.defaults()->setStringArray(key, excluded);
        }
        // Repeats the last connection's server, connect-via and screen, but marks the request as a
        // user's server switch. The identifier is set to an empty string on purpose, as carrying
        // the old one over would name the very server that was just excluded.
        foundation::LastConnection request;
        request.selectedInterface = vpn::rawValue(vpn::SelectedInterface::SwitchServer);
        request.connectVia = last->connectVia;
        request.selectedInterfaceScreen = last->selectedInterfaceScreen;
        request.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
        request.server = last->server;
        request.nasIdentifier = QString();
        connectRequest(env, self, request);
    });
}

void Alert::showChangeLocation(inventory::ServerPtr server, vpn::ConnectVia connectVia,
                               vpn::SelectedInterfaceScreen screen, vpn::ConnectionInitiatedBy initiatedBy,
                               vpn::SelectedInterface selectedInterface) {
    const AlertEnvironment env = environment_;
    // A null server is accepted: the dialog and its events work with an empty name, and the
    // handler stops before connecting.
    const QString name = server ? server->name() : QString();
    if (auto tracker = env.makeEventTracker ? env.makeEventTracker() : nullptr)
        tracker->track(AnalyticsEvent::ViewConnectionOverConnectionPopup,
                       locationConflictProperties(env, connectVia, selectedInterface, screen, name));
    Alert self = *this;
    // The body uses only locals and parameters, so [=] copies those and does not capture this.
    // Using a member such as environment_ in here would capture this, which may be dangling by the
    // time the user answers.
    present(dialogDescription("showChangeLocation"), [=](int response) {
        if (response != kAlertFirstButton) return;
        if (auto tracker = env.makeEventTracker ? env.makeEventTracker() : nullptr)
            tracker->track(AnalyticsEvent::AcceptConnectionOverConnectionPopup,
                           locationConflictProperties(env, connectVia, selectedInterface, screen, name));
        // Without a status callback the value is 0, which skips the teardown below and goes
        // straight to the new request.
        const int status = env.vpnStatus ? env.vpnStatus() : 0;
        // Status 2 is a connection still being made and is cancelled, while 3 is one that is up
        // and is disconnected. The status is read once, so only one of the two calls can run.
        if (status == 2 || status == 3) {
            if (status == 2 && env.cancelVPN) env.cancelVPN();
            if (status == 3 && env.disconnectVPN) env.disconnectVPN();
            if (env.clearLastVPNStateConnected) env.clearLastVPNStateConnected();
        }
        if (!server || !env.schedule) return;
        foundation::LastConnection request;
        request.selectedInterface = vpn::rawValue(selectedInterface);
        request.connectVia = vpn::rawValue(connectVia);
        request.selectedInterfaceScreen = vpn::rawValue(screen);
        request.connectionInitiatedBy = vpn::rawValue(initiatedBy);
        request.server = server;
        request.nasIdentifier = QString();
        // Every kind of location connects (dedicated IP, fastest server,
        // shortcut too): the current connection has already ended, and
        // stopping here would leave the user with no connection at all.
        env.schedule(1000, [env, self, request] { connectRequest(env, self, request); });
    });
}

void Alert::showCancelConnection(Tracker eventTracker) {
    const AlertEnvironment env = environment_;
    present(dialogDescription("showCancelConnection"), [env, eventTracker](int response) {
        if (response != kAlertFirstButton) return;
        // The block is lifted before the attempt is cancelled, and each step has its own test, so
        // one missing callback does not stop the others.
        if (env.disableFirewall) env.disableFirewall();
        if (env.cancelVPN) env.cancelVPN();
        if (env.clearLastVPNStateConnected) env.clearLastVPNStateConnected();
        // The same event as the resume choice in showKillSwitchUnableToConnect. The fixed
        // interface text is what tells a cancelled connection apart from it.
        if (eventTracker)
            eventTracker->track(AnalyticsEvent::ResumeInternetIks,
                                QVariantMap{{QStringLiteral("selected_interface"),
                                             QStringLiteral("Connection Cancel Button")}});
    });
}

// --- sign-in failures ---

void Alert::showUserInfoFailed(foundation::AppScreen screen, const Error &error,
                               std::shared_ptr<account::UserAuthentication> userAuthentication,
                               std::function<void()> onRetry) {
    const QString method = signInMethod(screen);
    // The failure is tracked as soon as it is reported, whatever the user then answers. A retry is
    // tracked separately in the handler, so both can be counted.
    if (userAuthentication) trackFetchFailure(*userAuthentication, error, method, "user info");
    const AlertEnvironment env = environment_;
    present(dialogDescription("showUserInfoFailed"),
            [env, screen, method, userAuthentication, onRetry](int response) {
                // The first button retries and the second signs out. A dismissal does neither and
                // leaves the sign-in where it failed, and without onRetry the retry is only
                // tracked.
                if (response == kAlertFirstButton) {
                    if (userAuthentication)
                        userAuthentication->trackRetryFetchUserDetails(method, QStringLiteral("user info"));
                    if (onRetry) onRetry();
                } else if (response == kAlertSecondButton) {
                    trackLogout(env, screen, "fetch user details failed");
                    logout(env);
                }
            });
}

void Alert::showVPNPasswordFailed(foundation::AppScreen screen, const Error &error,
                                  std::shared_ptr<account::UserAuthentication> userAuthentication,
                                  std::function<void()> onRetry) {
    const QString method = signInMethod(screen);
    if (userAuthentication) trackFetchFailure(*userAuthentication, error, method, "vpn password");
    const AlertEnvironment env = environment_;
    // Follows the same path as showUserInfoFailed, but with "vpn password" as the action and its
    // own logout reason, so the two failures stay apart in the analytics. A change to one handler
    // usually belongs in the other.
    present(dialogDescription("showVPNPasswordFailed"), [env, screen, method, userAuthentication,
                                                         onRetry](int response) {
        if (response == kAlertFirstButton) {
            if (userAuthentication)
                userAuthentication->trackRetryFetchUserDetails(method, QStringLiteral("vpn password"));
            if (onRetry) onRetry();
        } else if (response == kAlertSecondButton) {
            trackLogout(env, screen, "vpn password error");
            logout(env);
        }
    });
}

void Alert::showImportTokenFailed(foundation::AppScreen screen, const Error &error,
                                  std::shared_ptr<account::UserAuthentication> userAuthentication) {
    // The method is fixed here and not derived from the screen.
    if (userAuthentication)
        trackFetchFailure(*userAuthentication, error, QStringLiteral("fa_already_logged_in"), "import token");
    const AlertEnvironment env = environment_;
    present(dialogDescription("showImportTokenFailed"), [env, screen](int response) {
        // No retry is offered: the one button that acts signs the user out.
        if (response != kAlertFirstButton) return;
        trackLogout(env, screen, "fa migration failed");
        logout(env);
    });
}

// The completion tells whether the user was signed out: false after going on with the migration,
// true after logging out. It is not called on a dismissal, so the caller must cope with getting no
// answer.
void Alert::showMigrateConsentFailed(foundation::AppScreen screen,
                                     std::shared_ptr<account::UserAuthentication> userAuthentication,
                                     std::function<void(bool)> completion) {
    if (userAuthentication)
        userAuthentication->trackMigrationPopupView(foundation::rawValue(screen), QStringLiteral("email"));
    const AlertEnvironment env = environment_;
    present(dialogDescription("showMigrateConsentFailed"),
            [env, screen, userAuthentication, completion](int response) {
                if (response == kAlertFirstButton) {
                    if (userAuthentication)
                        userAuthentication->trackMigrationProceed(foundation::rawValue(screen),
                                                                  QStringLiteral("email"));
                    if (completion) completion(false);
                } else if (response == kAlertSecondButton) {
                    trackLogout(env, screen, "profile");
                    logout(env);
                    // Called after the logout callback, so the caller hears "signed out" only once
                    // the sign-out has been requested.
                    if (completion) completion(true);
                }
            });
}

// --- account dialogs ---

void Alert::showSubscriptionRequired() {
    const AlertEnvironment env = environment_;
    present(dialogDescription("showSubscriptionRequired"),
            firstButton([env] { open(env, env.accountPage, false); }));
}

void Alert::showAccountExpired() {
    const AlertEnvironment env = environment_;
    present(dialogDescription("showAccountExpired"),
            firstButton([env] { open(env, env.accountPage, true); }));
}

// Passes the raw response to the caller and does nothing itself, unlike showLogoutWarning, which
// carries out the logout.
void Alert::showLogoutConfirmation(AlertPresenter::Answer answer) {
    present(dialogDescription("showLogoutConfirmation"), std::move(answer));
}

void Alert::showAccountNotActive() {
    const AlertEnvironment env = environment_;
    present(dialogDescription("showAccountNotActive"),
            firstButton([env] { open(env, env.accountPage, false); }));
}

void Alert::showAccountExpiredWithReason(const foundation::User &user,
                                         const foundation::PreservedPreferences &preferences, ExpiryVia via,
                                         Tracker eventTracker) {
    // The user and the preferences are read only while the dialog is being built. The handler
    // captures just the environment, so neither reference has to outlive this call.
    const auto &dialog = dialogDescription("showAccountExpiredWithReason");
    const QString reason = user.expiryReason().value_or(QString());
    // A reason stored for the account replaces the table's text, and an empty reason counts as
    // none.
    QString message = reason.isEmpty() ? dialogMessage(dialog) : reason;
    QStringList buttons = dialogButtons(dialog);
    // The extra button needs at least two accounts, since with one there is no other to offer. The
    // handler expects it as the third button, so the table's own list must hold exactly two.
    if (vpnAccountCount(preferences) >= 2) {
        // Appended without a separator, so the localized addition must bring its own leading space
        // or line break.
        message += foundation::localized("expiry.message.addition");
        buttons << foundation::localized("user.expire.popup.button.three");
    }
    if (eventTracker)
        eventTracker->track(
            AnalyticsEvent::ExpiryPopupShown,
            QVariantMap{{QStringLiteral("via"), rawValue(via)},
                        {QStringLiteral("billing_cycle"), user.billingCycle().value_or(QString())},
                        {QStringLiteral("payment_gateway"), user.paymentGateway().value_or(QString())}});
    // The buttons act: renew opens the account page, the third one offers the
    // other accounts (when there still are several).
    const AlertEnvironment env = environment_;
    present(
        dialog,
        [env](int response) {
            if (response == kAlertFirstButton) {
                open(env, env.accountPage, true);
            } else if (response == kAlertThirdButton) {
                // Counted again because accounts may have gone while the dialog was open. If two
                // were there at first and one is left now, the button does nothing.
                if (vpnAccountCount(preservedPreferences(env)) >= 2)
                    platform::NotificationCenter::defaultCenter().post(kShowVPNAccounts);
            }
        },
        nullptr, nullptr, message, buttons);
}

void Alert::showAccountDisabled(std::shared_ptr<foundation::PreservedPreferences> preferences) {
    const auto &dialog = dialogDescription("showAccountDisabled");
    QStringList buttons = dialogButtons(dialog);
    // Null preferences are allowed and simply mean no third button.
    if (preferences && vpnAccountCount(*preferences) >= 2)
        buttons << foundation::localized("user.disable.popup.button.three");
    const AlertEnvironment env = environment_;
    // The text override is left null, so the table's message stays while the button list is
    // replaced. The handler shares the caller's store and does not build a new one.
    present(
        dialog,
        [env, preferences](int response) {
            if (response == kAlertFirstButton) {
                open(env, env.liveChatPage, true);
            } else if (response == kAlertThirdButton) {
                if (preferences && vpnAccountCount(*preferences) >= 2)
                    platform::NotificationCenter::defaultCenter().post(kShowVPNAccounts);
            }
        },
        nullptr, nullptr, {}, buttons);
}

// --- language change and relaunch ---

void Alert::showConfirmLanguageChange(QWidget *window, std::function<void(bool)> completion) {
    // The question is only asked on a window. Without one the completion gets false at once, so
    // the language is not taken as confirmed and the caller is not left waiting.
    if (!window) {
        if (completion) completion(false);
        return;
    }
    present(
        dialogDescription("showConfirmLanguageChange"),
        [completion](int response) {
            // Any response but the first button reports false. Unlike with mapYesNoResponse, a
            // dismissal is therefore an answer too.
            if (completion) completion(response == kAlertFirstButton);
        },
        window);
}

void Alert::showRestartFailed() {
    present(dialogDescription("showRestartFailed"), {});
}

// The shell gets "vorlan-relaunch" as $0 and, for 1.0 seconds, "1.0" as $1. It sleeps that long,
// shift drops the delay, and exec replaces the shell with the program path and its arguments.
// Quoting "$@" keeps an argument with spaces in one piece.
void Alert::relaunch(double seconds) {
    // Must be set before terminate is called, or the quit question could interrupt the relaunch.
    setRelaunchInProgress();
    // A fixed shell line; the delay, the program and its arguments travel as
    // arguments, so no path is ever parsed by the shell.
    if (environment_.startDetached)
        environment_.startDetached(QStringLiteral("/bin/sh"),
                                   QStringList{QStringLiteral("-c"), QStringLiteral("sleep \"$1\"; shift; exec \"$@\""),
                                               QStringLiteral("vorlan-relaunch"), QString::number(seconds, 'f', 1),
                                               environment_.programPath} +
                                       environment_.programArguments);
    // Comes last because nothing after it can be relied on to run. The helper was started
    // detached, so it outlives this process and can start the next one.
    if (environment_.terminate) environment_.terminate();
}

void Alert::relaunchWithScript() {
    // Checked before anything is changed, so the app simply keeps running after the failure
    // dialog.
    if (environment_.restartScript.isEmpty()) {
        showRestartFailed();
        return;
    }
    // False both when there is no callback and when the start itself fails. The script gets the
    // program path as $1 and the program's arguments after it.
    const bool started = environment_.startDetached &&
                         environment_.startDetached(QStringLiteral("/bin/sh"),
                                                    QStringList{environment_.restartScript, environment_.programPath} +
                                                        environment_.programArguments);
    // Returns before the relaunch flag is set, so after a failed start the app goes on and a later
    // quit is not mistaken for a relaunch.
    if (!started) {
        showRestartFailed();
        return;
    }
    // Without the flag the quit question could hold the old instance open
    // while the script waits for it to end.
    setRelaunchInProgress();
    if (environment_.terminate) environment_.terminate();
}

void Alert::dismissAttachedSheet() {
    if (presenter_) presenter_->dismissAttachedSheet();
}

void Alert::showDialogForConnectError(const std::optional<Error> &error) {
    // No error means the connection attempt raised nothing to show.
    if (!error) return;
    // Shared because showAccountDisabled keeps the store in its handler until the user answers.
    // The expiry dialog only reads it during the call.
    auto preferences = std::make_shared<foundation::PreservedPreferences>(preservedPreferences(environment_));
    // Code 701 leads to the expired dialog and 533 to the disabled one. Any other code shows
    // nothing here.
    if (error->code == 701) {
        // A temporary Alert is enough, as the dialog's handler holds its own copy of the
        // environment and does not refer back to the Alert.
        Alert(presenter_, environment_)
            .showAccountExpiredWithReason(
                foundation::User(environment_.defaults()), *preferences, ExpiryVia::Connect,
                environment_.makeEventTracker ? environment_.makeEventTracker() : nullptr);
    } else if (error->code == 533) {
        Alert(presenter_, environment_).showAccountDisabled(preferences);
    }
}

} // namespace vorlan::ui

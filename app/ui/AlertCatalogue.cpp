/*
 * Holds a fixed table of dialog descriptions and turns an entry into the texts to display. A
 * caller fetches an entry by identifier with dialogDescription, then passes it to dialogTitle,
 * dialogMessage and dialogButtons; these go through one helper that either localises a key or
 * takes the literal as it stands. The table is built once, on first use, and handed out by const
 * reference, so entries can be kept by reference while the program runs. Nothing here shows a
 * dialog, and no text is stored after localisation.
 */
#include "app/ui/AlertCatalogue.h"

#include "app/foundation/Localized.h"

#include <QtGlobal>

namespace vorlan::ui {

namespace {
using S = AlertStyle;
using P = AlertPlacement;
} // namespace

// Entries are filled by position: identifier, title, message, buttons, style, themed, placement,
// literalTexts. Trailing fields left out take the defaults in DialogDescription, so to set a late
// field the earlier ones must be spelled out: showSessionExpired names Informational, true and
// FirstWindow just to reach literalTexts. A field inserted in the middle of the struct would shift
// these values. Identifiers must stay unique, because the lookup stops at the first match.
const std::vector<DialogDescription> &dialogCatalogue() {
    // Caller-supplied texts (showError, showInfo, …) keep their title and message empty here.
    static const std::vector<DialogDescription> catalogue{
        {"showError", "", nullptr, {}, S::Critical},
        {"showInfo", "", nullptr, {"ok"}},
        {"showSessionExpired",
         "Your session is expired. Please login again",
         nullptr,
         {"Ok"},
         S::Informational,
         true,
         P::FirstWindow,
         true},
        {"showWithAccessoryView", "", nullptr, {"ok"}},
        {"showPasswordChanged",
         "alert.password.changed.title",
         "alert.password.changed.message",
         {"alert.password.changed.button.one", "alert.password.changed.button.two"}},
        {"showDedicatedIPInfo",
         "connection.details.dedicated.ip.title",
         "connection.details.dedicated.ip.message",
         {"ok"}},
        {"showKillSwitchUnableToConnect",
         "alert.iks.UTC.title",
         "alert.iks.UTC.message",
         {"alert.iks.UTC.button.one", "alert.iks.UTC.button.two"},
         S::Warning},
        {"showDedicatedIPInUse", "ip.in.use", "dedicated.ip.kill.session.warning", {"kill.session", "no"}},
        {"showCharacterLimitExceeded", "warning", "character.limit.exceeded.messsage", {"ok"}},
        {"showLogoutWarning", "caution", "quit.warning", {"yes", "no"}},
        {"showDataStoreUpgraded",
         "data.store.version.upgraded.alert.title",
         "data.store.version.upgraded.alert.message",
         {}},
        {"showClearPreferences",
         "clear.preference.alert.title",
         "clear.preference.alert.message",
         {"clear.preference.alert.button.one", "clear.preference.alert.button.two"},
         S::Warning,
         true,
         P::CallerWindow},
        {"showKillSwitchCannotChange",
         "alert.iks.cannot.change.title",
         "alert.iks.cannot.change.message",
         {},
         S::Informational,
         true,
         P::CallerWindow},
        {"showReferAFriend",
         "alert.refer.a.friend.title",
         "alert.refer.a.friend.message",
         {"alert.refer.a.friend.button.one", "alert.refer.a.friend.button.two"}},
        {"showRateOnStore",
         "alert.rate.on.store.title",
         "alert.rate.on.store.message",
         {"alert.rate.on.store.button.one", "alert.rate.on.store.button.two",
          "alert.rate.on.store.button.three"},
         S::Informational,
         false},
        {"showSwitchServer",
         "switch.server.alert.title",
         "switch.server.alert.message",
         {"switch.server.alert.button.one", "switch.server.alert.button.two"}},
        {"showChangeLocation",
         "coc.alert.title",
         "coc.alert.message",
         {"coc.alert.button.one", "coc.alert.button.two"}},
        {"showChangeLanguage",
         "setting.change.language.alert.title",
         "setting.change.language.alert.message",
         {"setting.change.language.alert.button.one", "setting.change.language.alert.button.two"},
         S::Informational,
         true,
         P::CallerWindow},
        {"showSameLocation", "coc.same.location.alert.title", "coc.same.location.alert.message", {}},
        {"showErrorWithLink", "", nullptr, {}, S::Warning, false},
        {"showUserInfoFailed", "alert.title.something.went.wrong", "user.info.failed", {"retry", "ok"}},
        {"showVPNPasswordFailed",
         "alert.title.something.went.wrong",
         "vpn.password.failed",
         {"retry", "cancel"}},
        {"showImportTokenFailed", "alert.title.something.went.wrong", "import.token.failed", {"ok"}},
        {"showMigrateConsentFailed", "alert.title.pardon", "migrate.consent.failed", {"proceed", "logout"}},
        // Account, update and relaunch dialogs.
        {"showSubscriptionRequired",
         "user.subscription.required",
         "no.paid.user",
         {"user.subscription.buy", "cancel"}},
        {"showAccountExpired",
         "user.expire.popup.title",
         "user.subscription.expired.message",
         {"renew.now", "cancel"}},
        {"showAccountExpiredWithReason",
         "user.expire.popup.title",
         "user.expire.message",
         {"user.expire.popup.button.one", "user.expire.popup.button.two"}},
        {"showAccountDisabled",
         "user.disable.popup.title",
         "user.disable.message",
         {"user.disable.popup.button.one", "user.disable.popup.button.two"}},
        {"showAccountNotActive",
         "user.inactive.popup.title",
         "user.inactive.message",
         {"user.subscription.buy", "cancel"}},
        {"showDedicatedProtocolNotSupported",
         "alert.dedicated.protocol.not.supported.title",
         "alert.dedicated.protocol.not.supported.message %@",
         {"alert.dedicated.protocol.button.one", "alert.dedicated.protocol.button.two"}},
        {"showDisconnectBeforeUpdate", "warning", "update.check.alert.disconnect", {"ok"}, S::Warning},
        {"showTicketSubmitted", "submit.ticket.popup.title", "submit.ticket.popup.message %@", {"ok"}},
        {"showCancelConnection",
         "alert.vpn.cancel.title",
         "alert.vpn.cancel.message",
         {"alert.vpn.cancel.button.one", "alert.vpn.cancel.button.two"}},
        {"showClearPreferencesConnected",
         "clear.preference.alert.connected.title",
         "clear.preference.alert.connected.message",
         {"clear.preference.alert.connected.button.one"},
         S::Warning,
         false},
        {"showConfirmLanguageChange",
         "alert.title.confirmLanguageChange",
         "alert.message.confirmLanguageChange",
         {"button.confirmAndRestart", "button.cancel"},
         S::Informational,
         true,
         P::CallerWindow},
        {"showLogoutConfirmation",
         "logout.connected.alert.title",
         "logout.connected.alert.message",
         {"logout.connected.alert.primary.button", "logout.connected.alert.secondary.button"},
         S::Warning,
         false},
        {"showRestartFailed",
         "alert.title.restartFailed",
         "alert.message.restartFailed",
         {"button.ok"},
         S::Critical,
         true,
         P::ApplicationModal},
    };
    return catalogue;
}

// Walks the table from the start and compares the characters, not the pointers, so an identifier
// built at run time works as well as a string constant. Case counts: "showinfo" does not find
// showInfo. The returned reference points into the static table, so the caller neither owns nor
// frees it.
const DialogDescription &dialogDescription(const char *identifier) {
    for (const DialogDescription &dialog : dialogCatalogue())
        if (qstrcmp(dialog.identifier, identifier) == 0) return dialog;
    // qFatal ends the process, which is why no return follows. Callers therefore have no failure
    // to handle, but an identifier must be added to the table before any code asks for it.
    qFatal("dialog %s is not in the catalogue", identifier);
}

namespace {
// Resolves one text of an entry. For showSessionExpired the title is taken as UTF-8 as written,
// while for showKillSwitchUnableToConnect "alert.iks.UTC.title" is looked up as a key.
QString text(const DialogDescription &dialog, const char *keyOrLiteral) {
    // Null is tested before the first character is read. Both cases end in an empty string, so no
    // empty key ever reaches the lookup.
    if (!keyOrLiteral || !*keyOrLiteral) return {};
    // The flag covers the whole entry: title, message and buttons are all literals or all keys,
    // never a mixture. No arguments are filled in here; a key such as "submit.ticket.popup.message
    // %@" is passed whole, and putting a value in the text is left to the caller.
    return dialog.literalTexts ? QString::fromUtf8(keyOrLiteral) : foundation::localized(keyOrLiteral);
}
} // namespace

QString dialogTitle(const DialogDescription &dialog) {
    return text(dialog, dialog.title);
}

// An entry with nullptr as its message gives an empty string, so a caller that must tell "none"
// from a blank text has to look at dialog.message itself.
QString dialogMessage(const DialogDescription &dialog) {
    return text(dialog, dialog.message);
}

// Keeps the order of the entry, because answers are numbered by position: the three buttons of
// showRateOnStore answer 1000, 1001 and 1002. Reordering buttons in the table changes what an
// answer means to the code that handles it. An entry without buttons gives an empty list, which
// AlertRequest takes as a single "ok".
QStringList dialogButtons(const DialogDescription &dialog) {
    QStringList buttons;
    // A button is appended even if its text comes out empty; skipping it would move the later
    // buttons to other answer numbers.
    for (const char *button : dialog.buttons)
        buttons << text(dialog, button);
    return buttons;
}

} // namespace vorlan::ui

/*
 * Turns the stored user and preferences into display strings and flags, and shows them in a form
 * of bound labels. Each time the view is shown, the model blanks its fields, fills them from the
 * stored user and then asks the backend for a newer profile. A successful answer is saved first
 * and then shown by the same routine that shows stored values, so there is one place where user
 * data becomes text. Observers for the sign-in state and the VPN account drive the same fields,
 * and one changed() signal tells the view to follow.
 */
#include "app/account/screens/ProfileScreen.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/ui/Binding.h"
#include "app/ui/Palette.h"

#include <QDate>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::account::screens {

namespace {
// Placeholder for a missing value. The header spells the same text out in its field defaults and
// in showCopyUsername, so all of them must change together.
const QString kNone = QStringLiteral("---");

// Touches the first character only, unlike capitalisedWords, which also lowers the rest:
// "teamPlan" becomes "TeamPlan" here but "Teamplan" there.
QString capitalisedFirst(const QString &text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

// Each word's first letter upper case, the rest lower case.
QString capitalisedWords(const QString &text) {
    // A character that is neither letter nor digit starts a new word; a digit does not. "PAST due"
    // becomes "Past Due", and "1st year" becomes "1st Year" rather than "1St Year".
    QString out = text;
    bool start = true;
    for (QChar &c : out) {
        if (c.isLetter()) {
            c = start ? c.toUpper() : c.toLower();
            start = false;
        } else {
            start = !c.isDigit();
        }
    }
    return out;
}

// The localised text of `key`, else the given English text.
QString textOr(const QString &key, const QString &fallback) {
    // The named array keeps the bytes alive while localized reads the pointer. Getting the key
    // itself back counts as having no translation.
    const QByteArray raw = key.toLatin1();
    const QString text = foundation::localized(raw.constData());
    return text == key ? fallback : text;
}

// An account status or billing cycle as the chosen language says it.
QString wordFor(const char *prefix, const QString &raw) {
    // The key uses the lower-case word, so "Active" and "ACTIVE" both look up
    // "profile.status.active"; with no translation both show as "Active".
    return textOr(QString::fromLatin1(prefix) + raw.toLower(), capitalisedWords(raw));
}

// Absent and empty values both become the placeholder.
QString orNone(const std::optional<QString> &value) {
    return value && !value->isEmpty() ? *value : kNone;
}
} // namespace

QString formattedExpiryDate(const QString &text) {
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // Text that does not parse, or names an impossible day such as "2025-02-30", is shown as it
    // came instead of being lost.
    if (!date.isValid()) return text;
    const QLocale locale;
    return locale.toString(date, foundation::localDateFormat(locale, QStringLiteral("MMM dd, yyyy")));
}

ProfileScreenModel::ProfileScreenModel(AccountScreensEnvironment environment, QObject *parent)
    : QObject(parent), env_(std::move(environment)) {
    // Uses env_, since the parameter has already been moved from.
    model_ = env_.makeProfileModel();
    preferences_ = env_.makePreferences();
}

void ProfileScreenModel::addObservers() {
    auto &center = platform::NotificationCenter::defaultCenter();
    // The callbacks hold a QPointer, which turns null when the model is destroyed, so a late
    // notification does nothing.
    QPointer<ProfileScreenModel> self(this);
    loggedInToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kLoggedInChanged),
                                        [self](const platform::Notification &) {
                                            if (self) self->loggedInPreferenceChanged();
                                        });
    accountToken_ = center.addObserver(kVPNAccountDidChange, [self](const platform::Notification &) {
        if (self) self->vpnAccountDidChange();
    });
}

// The order matters. The reset also clears the member-area flag, so that flag is set again after
// it; stored values go in before the fetch so that something is on screen while the request runs.
void ProfileScreenModel::viewWillAppear() {
    resetProfileFields();
    updateMemberAreaButton();
    showStoredProfile();
    loadProfile();
}

void ProfileScreenModel::updateMemberAreaButton() {
    // Test group 1 hides the button; every other value shows it.
    hideMemberAreaButton_ = preferences_->userTestGroup() == 1;
    emit changed();
}

void ProfileScreenModel::resetProfileFields() {
    email_ = kNone;
    username_ = kNone;
    subscriptionType_ = kNone;
    subscriptionStatus_ = kNone;
    expiry_ = kNone;
    billingCycle_ = kNone;
    loadingProfile_ = false;
    hideVORLANVPNAddon_ = false;
    hideAddonsTableView_ = false;
    vpnAccountCount_ = 0;
    hideMemberAreaButton_ = false;
    showAddonsSection_ = false;
    // Sent once after all the assignments, so listeners do not read a half-reset set of fields.
    emit changed();
}

void ProfileScreenModel::showStoredProfile() {
    // Asks the environment for the user on each call instead of keeping one, as
    // handleProfileResult calls this right after saving new details.
    const std::shared_ptr<foundation::User> user = env_.makeUser();
    usernameToolTip_ = user->vpnUsername().value_or(QString());
    emailToolTip_ = user->email().value_or(QString());
    email_ = orNone(user->email());
    username_ = orNone(user->vpnUsername());
    const QString clientType = foundation::rawValue(user->clientType());
    subscriptionType_ = clientType.isEmpty()
                            ? kNone
                            : textOr(QStringLiteral("profile.client.") + clientType, capitalisedFirst(clientType));

    const QString billing = user->billingCycle().value_or(QString());
    const QString status = foundation::rawValue(user->status());
    const QString expiryDate = user->expiryDate().value_or(QString());
    // The title pattern takes the status word: a raw "active" gives "Subscription - Active" when
    // nothing is translated.
    subscriptionStatusTitle_ = textOr(QStringLiteral("profile.subscription.status.title"),
                                      QStringLiteral("Subscription - %1"))
                                   .arg(wordFor("profile.status.", status));
    const QString expiry = expiryDate.isEmpty() ? kNone : formattedExpiryDate(expiryDate);
    subscriptionStatus_ = billing.isEmpty() ? kNone : wordFor("profile.billing.", billing);
    // An active account has the expiry added to the billing word: "monthly" with an expiry shown
    // as "Mar 09, 2025" reads "Monthly - Expires Mar 09, 2025". Passing both values to one arg()
    // call fills them in a single pass, so a percent sign in the first is not taken for a
    // placeholder.
    if (user->status() == foundation::User::Status::Active)
        subscriptionStatus_ =
            textOr(QStringLiteral("profile.subscription.expires"), QStringLiteral("%1 - Expires %2"))
                .arg(subscriptionStatus_, expiry);
    billingCycle_ = billing.isEmpty() ? kNone : wordFor("profile.billing.", billing);
    // The model names a colour role and leaves the style to the view, where colourExpiry turns
    // "Error" into the error text colour.
    expiryTextColor_ = status.toLower() == QLatin1String("expired") ? QStringLiteral("Error")
                                                                    : QStringLiteral("HeadingText");
    expiry_ = expiry;
    hideAddonsTableView_ = true; // the add-on list is always empty here

    // The add-on row hides unless a password-manager B2C account lacks the add-on.
    if (!user->passwordManager()) {
        hideVORLANVPNAddon_ = true;
    } else if (!preferences_->isB2C()) {
        hideVORLANVPNAddon_ = false;
    } else {
        // Starts as shown; one active add-on whose slug contains "vorlanvpn", in lower case, is
        // enough to hide the row. Add-ons without a slug are skipped, and that test must stay
        // ahead of the dereference.
        hideVORLANVPNAddon_ = false;
        for (const ActiveAddon &addon : user->activeAddons())
            if (addon.slug && addon.slug->contains(QStringLiteral("vorlanvpn"))) hideVORLANVPNAddon_ = true;
    }
    showAddonsSection_ = preferences_->isB2C();
    emit changed();
}

// Fetches only if a VPN username is stored or at least one VPN account is known. With neither, the
// fields go back to placeholders and no request is made.
void ProfileScreenModel::loadProfile() {
    const std::shared_ptr<foundation::User> user = model_->user();
    if (!user->defaults()->contains(QString::fromLatin1(foundation::UserKeys::kVpnUsername)) &&
        preferences_->vpnAccounts().isEmpty()) {
        resetProfileFields();
        return;
    }
    // Set before the request goes out, so that the clearing in handleProfileResult has the last
    // word however soon the answer comes.
    loadingProfile_ = true;
    vpnAccountCount_ = preferences_->vpnAccounts().size();
    emit changed();
    // The answer may come after the screen is gone; the QPointer makes it a no-op then.
    QPointer<ProfileScreenModel> self(this);
    model_->fetchProfile([self](Result<ProfileResponseModel> result) {
        if (self) self->handleProfileResult(result);
    });
}

void ProfileScreenModel::handleProfileResult(const Result<ProfileResponseModel> &result) {
    // Cleared for success and failure alike, so the progress bar does not stay. A failure then
    // returns and leaves the values already on screen.
    loadingProfile_ = false;
    emit changed();
    if (!result.ok()) return;
    // Save before showing: showStoredProfile takes no argument and shows what the environment's
    // user holds.
    env_.makeAuthentication()->saveUserDetails(result.value());
    showStoredProfile();
}

// Blanks to empty text rather than "---". Resetting the optional username also turns
// showCopyUsername off.
void ProfileScreenModel::loggedInPreferenceChanged() {
    email_.clear();
    username_.reset();
    subscriptionType_.clear();
    subscriptionStatus_.clear();
    billingCycle_.clear();
    expiry_.clear();
    emit changed();
}

void ProfileScreenModel::vpnAccountDidChange() {
    updateMemberAreaButton();
    loadProfile();
}

// Only brings up the warning; no field of this model changes here.
void ProfileScreenModel::logoutClicked() {
    env_.makeAlert().showLogoutWarning();
}

// --- view ---

ProfileViewController::ProfileViewController(std::unique_ptr<ProfileScreenModel> model, QWidget *parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("ProfileViewController"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so. The sheet's first rule finds the widget by the object name set above.
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(
        this, QStringLiteral(
                  "#ProfileViewController { background: @WindowBackground; }"
                  "QLabel { color: @HeadingText; font-size: 13px; }"
                  "QLabel[role=\"caption\"] { color: @CaptionText; font-size: 12px; }"
                  "QLabel#titleLabel { font-size: 22px; font-weight: bold; }"
                  "QLabel#subscriptionStatusTitle { font-size: 15px; font-weight: 600; }"
                  "QPushButton#logoutButton { background: @ThemeColor2; color: @TextOnTheme; border: none;"
                  " border-radius: 6px; padding: 8px 28px; font-weight: bold; }"));
    // The parameter `model` is null after the move, so the rest of the constructor goes through
    // this pointer.
    ProfileScreenModel *m = model_.get();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    auto *title = new QLabel(foundation::localized("profile.title"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(title);
    layout->addSpacing(12);

    auto *form = new QFormLayout;
    form->setHorizontalSpacing(28);
    form->setVerticalSpacing(12);
    // Adds a caption and a value label bound to one model property, and returns the label for
    // extra bindings. `property` must match a Q_PROPERTY name of the model exactly, since it is
    // passed as text.
    auto addRow = [&](const char *captionKey, const char *name, const char *property) {
        auto *caption = new QLabel(foundation::localized(captionKey), this);
        caption->setProperty("role", QStringLiteral("caption"));
        auto *value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        (void)ui::Binding::bind(value, "text", m, property);
        form->addRow(caption, value);
        return value;
    };
    QLabel *username = addRow("profile.username", "username", "username");
    (void)ui::Binding::bind(username, "toolTip", m, "usernameToolTip");
    QLabel *email = addRow("profile.email", "email", "email");
    (void)ui::Binding::bind(email, "toolTip", m, "emailToolTip");
    addRow("profile.subscription.type", "subscriptionType", "subscriptionType");
    addRow("profile.billing.cycle", "billingCycle", "billingCycle");
    QLabel *expiry = addRow("profile.expiry", "expiry", "expiry");

    auto *statusTitle = new QLabel(this);
    statusTitle->setObjectName(QStringLiteral("subscriptionStatusTitle"));
    (void)ui::Binding::bind(statusTitle, "text", m, "subscriptionStatusTitle");
    auto *status = new QLabel(this);
    status->setObjectName(QStringLiteral("subscriptionStatus"));
    (void)ui::Binding::bind(status, "text", m, "subscriptionStatus");

    auto *loading = new QProgressBar(this);
    loading->setObjectName(QStringLiteral("loadingIndicator"));
    // Equal minimum and maximum put a QProgressBar in its busy state, as the length of the request
    // is unknown.
    loading->setRange(0, 0);
    loading->setMaximumHeight(4);
    loading->setTextVisible(false);
    (void)ui::Binding::bind(loading, "visible", m, "loadingProfile");

    auto *logout = new QPushButton(foundation::localized("logout"), this);
    logout->setObjectName(QStringLiteral("logoutButton"));
    connect(logout, &QPushButton::clicked, m, &ProfileScreenModel::logoutClicked);

    layout->addWidget(loading);
    layout->addWidget(statusTitle);
    layout->addWidget(status);
    layout->addSpacing(10);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(logout, 0, Qt::AlignLeft);

    // Captures by value because it runs long after the constructor's locals are gone.
    auto colourExpiry = [expiry, m] {
        ui::setThemedStyleSheet(expiry, m->expiryTextColor() == QLatin1String("Error")
                                            ? QStringLiteral("color: @ErrorText;")
                                            : QStringLiteral("color: @HeadingText;"));
    };
    connect(m, &ProfileScreenModel::changed, expiry, colourExpiry);
    // Applies the first colour directly, as no changed() signal has come yet; the role is still
    // empty and gives the heading colour.
    colourExpiry();
    m->addObservers();
}

// Runs on every show event, so coming back to the screen blanks, refills and fetches again.
void ProfileViewController::showEvent(QShowEvent *event) {
    model_->viewWillAppear();
    QWidget::showEvent(event);
}

} // namespace vorlan::account::screens

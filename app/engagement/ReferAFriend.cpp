/*
 * Fetches the user's referral link, offers ways to pass it on, and runs the dashboard banner that
 * leads to that screen. A show event makes the screen ask its model for the link; the model sends
 * the request, keeps the invitation count, stores the link in the preferences and hands the reply
 * back, and render() then copies the screen's state into its widgets. The banner works apart from
 * this: it hides or shows on two posted notifications and opens the refer tab on a click.
 * Requests, tracking, URL opening, clipboard and tab changes go through functions in
 * EngagementEnvironment, each tested for being set before it is called.
 */
#include "app/engagement/ReferAFriend.h"

#include "app/engagement/EngagementSupport.h"

#include "app/account/AppLink.h"
#include "app/api/Json.h"
#include "app/api/Networking.h"
#include "app/api/WebLink.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"
#include "app/ui/StyledViews.h"
#include "app/vpn/KyrelTypes.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace vorlan::engagement {

namespace {

constexpr const char *kConnectionDetailOpen = "ConnectionDetailOpen"; // object bool

// Changes the path alone; query and fragment stay. A path of "/" becomes empty and "/a//" becomes
// "/a". The loop ends on an empty path because endsWith() is then false.
QUrl withoutTrailingSlash(QUrl url) {
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

// An empty link from the server is no link: the home page stands in, as before any reply.
std::optional<QString> usableLink(const std::optional<QString> &link) {
    // A link made only of whitespace counts as empty too. The trimmed copy serves the test alone;
    // a usable link is returned exactly as it came.
    if (!link || link->trimmed().isEmpty()) return std::nullopt;
    return link;
}

} // namespace

// decode() spells out the same three keys itself, so a renamed key has to be changed in both
// places.
QStringList ReferAFriendResponseModel::codingKeys() {
    return {QStringLiteral("invites_available"), QStringLiteral("invites_sent"), QStringLiteral("referral_link")};
}

// Each read helper writes its field into the model and returns an error only on failure, so
// decoding stops at the first bad field and the half-filled model is dropped. The caller gets
// either a model that passed all three reads or one error.
Result<ReferAFriendResponseModel> ReferAFriendResponseModel::decode(const QJsonValue &json) {
    auto object = api::json::object(json, QStringLiteral("ReferAFriendResponseModel"));
    if (!object.ok()) return object.error();
    ReferAFriendResponseModel model;
    if (auto f = api::json::readInt64(object.value(), QStringLiteral("invites_available"), model.invitesAvailable))
        return *f;
    if (auto f = api::json::readInt64(object.value(), QStringLiteral("invites_sent"), model.invitesSent)) return *f;
    if (auto f = api::json::readString(object.value(), QStringLiteral("referral_link"), model.referralLink))
        return *f;
    return model;
}

EngagementEnvironment EngagementEnvironment::makeDefault() {
    EngagementEnvironment env;
    auto tracker = analytics::EventTracker::makeDefault();
    // The lambda keeps its own copy of the tracker handle, because the local variable ends with
    // this function while the environment lives on and is copied into models and widgets.
    env.track = [tracker](analytics::AnalyticsEvent event, const QVariantMap &properties) {
        tracker->track(event, properties);
    };
    env.requestReferral = [](const api::ParameterChanges &parameters,
                             std::function<void(Result<ReferAFriendResponseModel>)> completion) {
        api::sendRequest<ReferAFriendResponseModel>(api::Networking::shared(), api::RequestMember::ReferAFriend,
                                                    parameters, std::move(completion));
    };
    env.openURL = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    env.copyText = [](const QString &value) { QGuiApplication::clipboard()->setText(value); };
    // The slash is removed here so that each user of the address can decide on its ending:
    // invitationBody() uses it bare, copyLinkAction() adds one slash back.
    env.homePage = withoutTrailingSlash(account::appLinkURL(account::AppLink::home));
    env.accountPage = account::appLinkURL(account::AppLink::account);
    env.downloadsPage = account::appLinkURL(account::AppLink::downloads);
    env.appendAppParameters = [](const QUrl &url) { return api::appendingAppParameters(url); };
    env.showTab = [](int tab) { ui::BaseViewController::showTab(tab); };
    return env;
}

ReferAFriendModel::ReferAFriendModel(EngagementEnvironment env) : env_(std::move(env)) {}

// Reads the user from the defaults at each call, so a request carries the account values of that
// moment. On success the count and the stored link are updated before the completion runs; on
// failure both keep their former values and a failure event is tracked instead.
void ReferAFriendModel::fetchReferralDetails(std::function<void(Result<ReferAFriendResponseModel>)> completion) {
    const foundation::User user(env_.defaults);
    // A missing name or uuid is sent as an empty string, so both keys are present in every
    // request.
    const api::ParameterChanges parameters{
        {QStringLiteral("username"), QJsonValue(user.vpnUsername().value_or(QString()))},
        {QStringLiteral("uuid"), QJsonValue(user.uuid().value_or(QString()))}};
    // Without a request function the completion runs at once, before this method returns, so
    // callers must have their own state ready before they call. This path tracks no failure event.
    if (!env_.requestReferral) {
        completion(Error{QStringLiteral("ReferAFriend"), 0, QStringLiteral("No connection to the server.")});
        return;
    }
    env_.requestReferral(parameters, [this, completion](Result<ReferAFriendResponseModel> reply) {
        if (reply.ok()) {
            invitesAvailable_ = reply.value().invitesAvailable;
            foundation::PreservedPreferences(env_.defaults, foundation::User(env_.defaults))
                .setReferralLink(reply.value().referralLink);
        } else {
            trackInviteFailure(reply.error());
        }
        // The reply is moved away here, so everything that reads it has to stay above this line.
        completion(std::move(reply));
    });
}

void ReferAFriendModel::trackShareClick() {
    if (!env_.track) return;
    env_.track(analytics::AnalyticsEvent::ClickReferAFriend,
               QVariantMap{{QStringLiteral("selected_interface_screen"), QStringLiteral("Refer a friend")},
                           {QStringLiteral("selected_interface"), QStringLiteral("Share button")},
                           {QStringLiteral("initiated_by"), QStringLiteral("User")}});
}

void ReferAFriendModel::trackInviteFailure(const Error &error) {
    if (!env_.track) return;
    env_.track(analytics::AnalyticsEvent::FailReferAFriendInvite,
               QVariantMap{{QStringLiteral("reason"), error.message}, {QStringLiteral("code"), nsErrorCode(error)}});
}

QString invitationSubject() {
    return QStringLiteral("Enhance internet privacy  like I did with Vorlan VPN");
}

// The text ends in a space, so the link can be appended directly. With no usable referral link the
// home page takes its place, which keeps the invitation usable before a reply has arrived or after
// a failed one.
QString invitationBody(const std::optional<QString> &referralLink, const QUrl &homePage) {
    const QString link = usableLink(referralLink).value_or(homePage.toString());
    return QStringLiteral("Hey, I discovered Vorlan VPN and it's been a game-changer for my Internet Privacy. "
                          "I thought you'd love it too! Let's take internet privacy to new heights together. "
                          "Check it out! ") +
           link;
}

// Builds an address with no recipient, which leaves that choice to the mail program. Both values
// are percent-encoded before they enter the query: the two spaces in "privacy  like" become
// "privacy%20%20like", and an "&" inside a link becomes "%26" and so cannot start a new field.
QUrl invitationMailto(const std::optional<QString> &referralLink, const QUrl &homePage) {
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    // Encoded by hand: QUrlQuery leaves "+" and "&" as they are, which mail handlers misread.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(invitationSubject())));
    query.addQueryItem(QStringLiteral("body"),
                       QString::fromLatin1(QUrl::toPercentEncoding(invitationBody(referralLink, homePage))));
    // The query is fully encoded by now; StrictMode takes it as it stands, where the default mode
    // would try to correct it.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// The screen.

ReferFriendViewController::ReferFriendViewController(EngagementEnvironment env, QWidget *parent)
    : QWidget(parent), model_(std::move(env)) {
    setObjectName(QStringLiteral("referFriendScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 32, 40, 32);
    layout->setSpacing(14);

    auto *back = new QPushButton(localizedOr("refer.a.friend.back", "‹ Back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    ui::setThemedStyleSheet(back, QStringLiteral("QPushButton { color: @ThemeColor; border: none; "
                                                 "font-size: 13px; text-align: left; }"));
    connect(back, &QPushButton::clicked, this, [this] { backAction(); });
    layout->addWidget(back, 0, Qt::AlignLeft);

    auto *title = new QLabel(localizedOr("refer.a.friend.title", "Refer a friend"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    ui::setThemedStyleSheet(title, QStringLiteral("font-size: 22px; font-weight: bold; color: @Text;"));
    layout->addWidget(title);

    auto *intro = new QLabel(localizedOr("refer.a.friend.subtitle",
                                  "Share your personal link. Friends who sign up through it are counted as your "
                                  "invitations."),
                             this);
    intro->setObjectName(QStringLiteral("subtitleLabel"));
    intro->setWordWrap(true);
    ui::setThemedStyleSheet(intro, QStringLiteral("font-size: 13px; color: @SecondaryText;"));
    layout->addWidget(intro);

    linkLabel_ = new QLabel(this);
    linkLabel_->setObjectName(QStringLiteral("referralLinkLabel"));
    linkLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linkLabel_->setWordWrap(true);
    ui::setThemedStyleSheet(linkLabel_, QStringLiteral("font-size: 14px; color: @Text; padding: 10px; "
                                                       "border: 1px solid @SecondaryText; border-radius: 6px;"));
    layout->addWidget(linkLabel_);

    invitesLabel_ = new QLabel(this);
    invitesLabel_->setObjectName(QStringLiteral("invitesLabel"));
    ui::setThemedStyleSheet(invitesLabel_, QStringLiteral("font-size: 12px; color: @SecondaryText;"));
    layout->addWidget(invitesLabel_);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    const QString buttonStyle = QStringLiteral(
        "QPushButton { background: @ThemeColor; color: white; border: none; border-radius: 6px; "
        "padding: 8px 16px; font-size: 13px; } QPushButton:disabled { background: @SecondaryText; }");
    auto *email = new QPushButton(localizedOr("refer.a.friend.invite.email", "Invite by e-mail"), this);
    email->setObjectName(QStringLiteral("inviteEmailButton"));
    copyButton_ = new QPushButton(localizedOr("refer.a.friend.copy.link", "Copy link"), this);
    copyButton_->setObjectName(QStringLiteral("copyLinkButton"));
    shareButton_ = new QPushButton(localizedOr("refer.a.friend.share", "Share"), this);
    shareButton_->setObjectName(QStringLiteral("shareButton"));
    // The e-mail button is needed only here and stays a local, while the other two are members.
    // Only the share button is switched on and off later, which is what the disabled colour in the
    // shared style is for.
    for (QPushButton *button : {email, copyButton_, shareButton_}) {
        button->setCursor(Qt::PointingHandCursor);
        ui::setThemedStyleSheet(button, buttonStyle);
        row->addWidget(button);
    }
    row->addStretch(1);
    connect(email, &QPushButton::clicked, this, [this] { inviteViaEmail(); });
    connect(copyButton_, &QPushButton::clicked, this, [this] { copyLinkAction(); });
    connect(shareButton_, &QPushButton::clicked, this, [this] { shareAppButtonClicked(); });
    layout->addLayout(row);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("errorLabel"));
    errorLabel_->setWordWrap(true);
    ui::setThemedStyleSheet(errorLabel_, QStringLiteral("font-size: 12px; color: @ErrorText;"));
    layout->addWidget(errorLabel_);

    auto *learn = new QLabel(this);
    learn->setObjectName(QStringLiteral("lblLearn"));
    learn->setCursor(Qt::PointingHandCursor);
    learn->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    ui::setThemedStyleSheet(learn, QStringLiteral("font-size: 12px;"));
    // Rich-text links take their colour from the markup, so it follows the look by hand.
    ui::onThemeChange(learn, [learn] {
        // This is the only place that gives the label its text. The translated words are escaped
        // because the label reads them as markup, where a "<" or "&" would otherwise be taken as
        // part of a tag or entity.
        learn->setText(QStringLiteral("<a href=\"#account\" style=\"color: %1;\">%2</a>")
                           .arg(ui::themeCss(QStringLiteral("ThemeColor")),
                                localizedOr("refer.a.friend.learn.more", "Learn more from here").toHtmlEscaped()));
    });
    // The label does not open links itself unless told to, so "#account" is never visited as an
    // address. It only makes the words clickable, and learnFromHere() chooses the real page.
    connect(learn, &QLabel::linkActivated, this, [this] { learnFromHere(); });
    layout->addWidget(learn, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // Has to come last, since render() uses the label and button pointers set above. At this point
    // there is no link, no request and a count of -1, so the home page is shown, the invitation
    // line is hidden and the share button is disabled.
    render();
}

void ReferFriendViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    viewWillAppear();
}

// Each call takes a new generation number and only the reply carrying the newest one is shown.
// Shown twice in a row, the screen has generation 2 and two pending requests; reply 1 lowers the
// count to 1 and is dropped because 1 is not 2, then reply 2 lowers it to 0 and is rendered.
void ReferFriendViewController::viewWillAppear() {
    const quint64 mine = ++generation_;
    // Raised before the fetch, because the completion may run inside that call and lowers the
    // count again.
    ++pending_;
    QPointer<ReferFriendViewController> self(this);
    model_.fetchReferralDetails([self, mine](Result<ReferAFriendResponseModel> reply) {
        // The pointer turns null once the screen is destroyed, and this callback then leaves the
        // members alone.
        if (!self) return;
        // Comes before the generation check so that dropped replies are counted off too; otherwise
        // the count would never return to zero.
        --self->pending_;
        // A reply to an earlier showing never overwrites a later one's.
        if (mine != self->generation_) return;
        // A failure leaves referralLink_ untouched, so a link from an earlier showing stays
        // visible and usable next to the error text. An error without a message gets a general
        // one, so the error line is not blank.
        if (reply.ok()) {
            self->referralLink_ = reply.value().referralLink;
            self->setErrorMessage(std::nullopt);
        } else {
            self->setErrorMessage(reply.error().message.isEmpty()
                                      ? localizedOr("refer.a.friend.error", "The referral link could not be loaded.")
                                      : reply.error().message);
        }
        self->render();
    });
}

// Only stores the text; the widgets change at the next render(), which callers must run
// themselves. An empty optional removes the message.
void ReferFriendViewController::setErrorMessage(const std::optional<QString> &message) {
    errorMessage_ = message;
}

// Derives every changing widget from the members, so code that alters the link, the error or the
// pending count calls this afterwards instead of touching labels. It emits changed() each time,
// even if nothing differs.
void ReferFriendViewController::render() {
    const auto link = usableLink(referralLink_);
    // A usable link wins over everything else. Without one, the loading text stands while a
    // request is pending, and the home page otherwise.
    linkLabel_->setText(link.value_or(pending_ > 0 ? localizedOr("refer.a.friend.loading", "Loading your link…")
                                                   : model_.environment().homePage.toString()));
    const qint64 invites = model_.invitesAvailable();
    // The model starts at -1, meaning no count has been received, and that hides the line. A real
    // 0 is shown as "Invitations left: 0".
    invitesLabel_->setVisible(invites >= 0);
    // The translations mark the number with "%@", which QString::arg() does not know, so it is put
    // in by plain replacement.
    invitesLabel_->setText(localizedOr("refer.a.friend.invites.available %@", "Invitations left: %@")
                               .replace(QStringLiteral("%@"), QString::number(invites)));
    errorLabel_->setVisible(errorMessage_.has_value());
    errorLabel_->setText(errorMessage_.value_or(QString()));
    shareButton_->setEnabled(link.has_value());
    emit changed();
}

void ReferFriendViewController::inviteViaEmail() {
    const auto &env = model_.environment();
    if (!env.openURL) return;
    // Works without a referral link as well, since the mail text falls back to the home page. The
    // error set here stays until a later reply replaces or clears it.
    if (!env.openURL(invitationMailto(referralLink_, env.homePage))) {
        setErrorMessage(localizedOr("refer.a.friend.no.mail", "No e-mail program could be opened. Copy the link instead."));
        render();
    }
}

void ReferFriendViewController::copyLinkAction() {
    const auto &env = model_.environment();
    const auto link = usableLink(referralLink_);
    // The home page is kept without its final slash, so adding one here gives exactly one.
    const QString value = link.value_or(env.homePage.toString() + QLatin1Char('/'));
    if (env.copyText) env.copyText(value);
    if (window()) ui::ToastView::present(window(), localizedOr("refer.a.friend.link.copied", "Link Copied"), 1000);
}

void ReferFriendViewController::shareAppButtonClicked() {
    // Tracked before the link is checked, so a call without a link still counts as a click. The
    // button is disabled in that state, but this public method can also be called directly.
    model_.trackShareClick();
    const auto link = usableLink(referralLink_);
    if (!link) return;
    // The desktop's share picker: the mail handler with the share message, or the clipboard.
    const auto &env = model_.environment();
    const QString message =
        localizedOr("refer.a.friend.sharing.message %@", "Protect your privacy with Vorlan VPN: %@")
            .replace(QStringLiteral("%@"), *link);
    QUrl mail(QStringLiteral("mailto:"));
    // The whole message is encoded, link included: "?a=1&b=2" in a link becomes "%3Fa%3D1%26b%3D2"
    // and stays inside the body instead of starting a second mail field.
    mail.setQuery(QStringLiteral("body=") + QString::fromLatin1(QUrl::toPercentEncoding(message)),
                  QUrl::StrictMode);
    // Falls through to the clipboard both when no opener is set and when opening fails. The
    // clipboard then gets the bare link, not the sentence around it.
    if (env.openURL && env.openURL(mail)) return;
    if (env.copyText) env.copyText(*link);
    if (window()) ui::ToastView::present(window(), localizedOr("refer.a.friend.link.copied", "Link Copied"), 1000);
}

void ReferFriendViewController::learnFromHere() {
    const auto &env = model_.environment();
    if (!env.openURL || !env.accountPage.isValid()) return;
    env.openURL(env.appendAppParameters ? env.appendAppParameters(env.accountPage) : env.accountPage);
}

void ReferFriendViewController::backAction() {
    const auto &env = model_.environment();
    // The screen is one of the tabs, so going back means switching to the dashboard tab; the
    // widget itself is not closed.
    if (env.showTab) env.showTab(ui::BaseViewController::kDashboardTab);
}

// The banner.

ReferAFriendMessageController::ReferAFriendMessageController(EngagementEnvironment env, QWidget *parent)
    : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("referAFriendBanner"));
    const QString lead = localizedOr("dashboard.refer.a.friend.message", "Love Vorlan VPN? Invite your friends.");
    const QString call = localizedOr("dashboard.refer.a.friend.button.text", "Refer a friend");
    // The same words as the label shows, but without markup, because bannerProperties() reports
    // them as the body of the tracked event.
    message_ = lead + QLatin1Char(' ') + call;
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("messageButton"));
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    // Both texts are escaped before they join the markup. Passing them in one arg() call also
    // matters: a "%2" inside the first text is not mistaken for the second placeholder.
    auto *label = new QLabel(QStringLiteral("%1 <span style=\"color: rgb(47,128,237);\">%2</span>")
                                 .arg(lead.toHtmlEscaped(), call.toHtmlEscaped()),
                             button_);
    label->setObjectName(QStringLiteral("messageLabel"));
    label->setAlignment(Qt::AlignCenter);
    // The label covers the button, so mouse events have to pass through it for the button to be
    // clicked.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::setThemedStyleSheet(label, QStringLiteral("font-size: 12px; color: @Text;"));
    auto *inner = new QHBoxLayout(button_);
    inner->setContentsMargins(8, 4, 8, 4);
    inner->addWidget(label);
    // The button has no text of its own and its size hint takes no account of the label inside it,
    // so the height is set by hand.
    button_->setMinimumHeight(28);
    ui::setThemedStyleSheet(button_, QStringLiteral("QPushButton { border: none; background: transparent; }"));
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this] { messageClicked(); });

    auto &center = platform::NotificationCenter::defaultCenter();
    tokens_.push_back(center.addObserver(QString::fromLatin1(vpn::notifications::kVPNState),
                                         [this](const platform::Notification &n) { kyrelStateChanged(n); }));
    tokens_.push_back(center.addObserver(QString::fromLatin1(kConnectionDetailOpen),
                                         [this](const platform::Notification &n) { connectionDetailToggle(n); }));
}

ReferAFriendMessageController::~ReferAFriendMessageController() = default;

// Views and clicks report the same map, and a click adds an empty "category" entry. The button
// title uses the same translation key and fallback as the constructor, which keeps the reported
// title equal to the words on screen.
QVariantMap ReferAFriendMessageController::bannerProperties(bool clicked) const {
    QVariantMap p{{QStringLiteral("title"), QString()},
                  {QStringLiteral("type"), QStringLiteral("banner")},
                  {QStringLiteral("body"), message_},
                  {QStringLiteral("cta_clicked"), QStringLiteral("primary")},
                  {QStringLiteral("cta_primary_action"), QStringLiteral("open-screen")},
                  {QStringLiteral("cta_primary_destination"), QStringLiteral("refer-a-friend")},
                  {QStringLiteral("cta_primary_title"), localizedOr("dashboard.refer.a.friend.button.text", "Refer a friend")},
                  {QStringLiteral("origin"), QStringLiteral("local")}};
    if (clicked) p.insert(QStringLiteral("category"), QString());
    return p;
}

void ReferAFriendMessageController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Tracked on each show event, not once per banner: when setHide(false) brings a hidden banner
    // back on screen, another view is reported.
    if (env_.track) env_.track(analytics::AnalyticsEvent::ViewNotification, bannerProperties(false));
}

void ReferAFriendMessageController::messageClicked() {
    if (env_.track) env_.track(analytics::AnalyticsEvent::ClickNotification, bannerProperties(true));
    if (env_.showTab) env_.showTab(ui::BaseViewController::kReferFriendTab);
}

// Repeated values stop at the first line, so hiddenChanged() fires only on a real change; as hide_
// starts false, an initial setHide(false) does nothing. The flag is set before setVisible() and
// the signal, so code run by either already reads the new value from bannerHidden().
void ReferAFriendMessageController::setHide(bool value) {
    if (hide_ == value) return;
    hide_ = value;
    setVisible(!value);
    emit hiddenChanged(value);
}

// A notification that yields no bool leaves the banner as it is.
void ReferAFriendMessageController::connectionDetailToggle(const platform::Notification &notification) {
    const bool *open = notification.objectAs<bool>();
    if (!open) return;
    // Copied out because the pointer refers to data held by the notification, which may be gone by
    // the time the lambda runs on the widget's thread.
    const bool value = *open;
    onOwnerThread(this, [this, value] { setHide(value); });
}

void ReferAFriendMessageController::kyrelStateChanged(const platform::Notification &notification) {
    const auto *info = notification.objectAs<vpn::ConnectionInfo>();
    if (!info) return;
    using S = vpn::KyrelConnectionState;
    // Three outcomes are needed: hide, show, or leave alone. Connecting gives true, the three
    // settled states give false, and any other state leaves this empty, so the banner keeps its
    // present visibility.
    std::optional<bool> hide;
    switch (info->state) {
    case S::Connected:
    case S::Disconnected:
    case S::UnableToConnect:
        hide = false;
        break;
    case S::Connecting:
        hide = true;
        break;
    default:
        break;
    }
    if (!hide) return;
    const bool value = *hide;
    onOwnerThread(this, [this, value] { setHide(value); });
}

} // namespace vorlan::engagement

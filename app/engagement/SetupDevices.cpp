/*
 * Builds the screen that offers the app for other devices: fixed platform buttons that open one
 * downloads page, and below them a row per device from the server's list. The first show calls
 * reload(), which hands a completion to the environment's requestDevices. That completion stores
 * either the devices or an error text, and render() then rebuilds the rows and the status line
 * from this state. A row decodes its own icon and checks its link at the click. Network, look and
 * link opening are reached through DevicesEnvironment, so a caller can replace them.
 */
#include "app/engagement/SetupDevices.h"

#include "app/engagement/EngagementSupport.h"

#include "app/api/DeviceParameters.h"
#include "app/api/Json.h"
#include "app/api/Networking.h"
#include "app/foundation/Localized.h"
#include "app/ui/Palette.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vorlan::engagement {

QStringList SetupDevicesReply::codingKeys() {
    return {QStringLiteral("setup_devices")};
}

// All or nothing: the first entry that is no object, or has a field that cannot be read, ends the
// decoding with its error, even if the entries before it were good. An empty array is valid and
// gives an empty list.
Result<SetupDevicesReply> SetupDevicesReply::decode(const QJsonValue &json) {
    auto object = api::json::object(json, QStringLiteral("SetupDevicesReply"));
    if (!object.ok()) return object.error();
    const QJsonValue list = object.value().value(QStringLiteral("setup_devices"));
    // An explicit null is not undefined, so it passes here and is reported as a type mismatch
    // below.
    if (list.isUndefined()) return api::json::keyNotFound(QStringLiteral("setup_devices"));
    if (!list.isArray()) return api::json::typeMismatch(QStringLiteral("setup_devices"), QStringLiteral("an array"));
    SetupDevicesReply reply;
    for (const QJsonValue &entry : list.toArray()) {
        auto device = api::json::object(entry, QStringLiteral("setup_devices[]"));
        if (!device.ok()) return device.error();
        SetupDevice d;
        // readString fills the field and hands something back just on failure, so a set result
        // means stop.
        if (auto f = api::json::readString(device.value(), QStringLiteral("url"), d.urlString)) return *f;
        if (auto f = api::json::readString(device.value(), QStringLiteral("title"), d.name)) return *f;
        if (auto f = api::json::readString(device.value(), QStringLiteral("dark_x2"), d.imageDataDark)) return *f;
        if (auto f = api::json::readString(device.value(), QStringLiteral("light_x2"), d.imageDataLight)) return *f;
        reply.devices.append(d);
    }
    return reply;
}

QImage deviceIcon(const QString &base64) {
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
    // The empty text would match the pattern, so it is turned away first. The length rule makes
    // padding compulsory: "QUI=" passes, while "QUI" is refused although its characters all belong
    // to the alphabet.
    if (base64.isEmpty() || base64.size() % 4 != 0 || !alphabet.match(base64).hasMatch()) return {};
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    // The format is detected from the bytes; valid Base64 of something that is no picture ends as
    // a null image here.
    return QImage::fromData(*decoded);
}

std::optional<QUrl> singleLink(const QString &text) {
    // One link and nothing else: no blanks around it, no second address inside.
    static const QRegularExpression link(QStringLiteral("^https?://[^\\s]+$"), QRegularExpression::CaseInsensitiveOption);
    if (!link.match(text).hasMatch()) return std::nullopt;
    // Looks for another "://" behind the first. With an https scheme the first one sits at index
    // 5, so the search resumes at 8. A link with an unescaped address in its query is refused as
    // well.
    if (text.indexOf(QStringLiteral("://"), text.indexOf(QStringLiteral("://")) + 3) >= 0) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // The pattern takes any text without blanks after the slashes, so an address that goes
    // straight to a path, with no host, is stopped here.
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

void requestDeviceList(api::Networking &networking, std::function<void(Result<SetupDevicesReply>)> completion) {
    api::QueryItems query;
    const QJsonObject parameters = api::parameters(api::Host::DialerGateway, std::nullopt);
    // Goes through QVariant because QJsonValue::toString() gives an empty text for numbers and
    // booleans.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        query.append({it.key(), it.value().toVariant().toString()});
    networking.request<SetupDevicesReply>(networking.url(api::Endpoint::OtherDevices, query),
                                          api::Endpoint::OtherDevices, api::HttpMethod::GET, std::nullopt,
                                          std::nullopt, std::move(completion));
}

DevicesEnvironment DevicesEnvironment::makeDefault() {
    DevicesEnvironment env;
    env.engagement = EngagementEnvironment::makeDefault();
    // The shared client is fetched when the request is made, not when the environment is built.
    env.requestDevices = [](std::function<void(Result<SetupDevicesReply>)> completion) {
        requestDeviceList(api::Networking::shared(), std::move(completion));
    };
    env.isDark = [] { return ui::Palette::shared().isDark(); };
    return env;
}

// A row of the server's list.

SetupDevicesRow::SetupDevicesRow(SetupDevice device, DevicesEnvironment env, QWidget *parent)
    : ui::CustomView(parent), device_(std::move(device)), env_(std::move(env)) {
    setObjectName(QStringLiteral("setupDevicesRow"));
    setCornerRadius(8);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("iconImage"));
    icon_->setFixedSize(32, 32);
    icon_->setScaledContents(true);
    auto *name = new QLabel(device_.name, this);
    name->setObjectName(QStringLiteral("nameLabel"));
    ui::setThemedStyleSheet(name, QStringLiteral("font-size: 14px; color: @Text;"));
    layout->addWidget(icon_);
    layout->addWidget(name, 1);
    updateIcon();
    applyTint();
    // The icon depends on the look and the fill is a computed colour, so both are worked out again
    // when the theme changes.
    ui::onThemeChange(this, [this] {
        updateIcon();
        applyTint();
    });
}

void SetupDevicesRow::setHover(bool on) {
    hovered_ = on;
    applyTint();
}

void SetupDevicesRow::applyTint() {
    QColor fill = ui::themeColor(QStringLiteral("SecondaryText"));
    fill.setAlphaF(hovered_ ? 0.22 : 0.08);
    setBackgroundColor(fill);
}

// Without an isDark function the light picture is used. An unreadable picture leaves the label
// blank, and its fixed size keeps the names aligned.
void SetupDevicesRow::updateIcon() {
    const bool dark = env_.isDark && env_.isDark();
    iconImage_ = deviceIcon(dark ? device_.imageDataDark : device_.imageDataLight);
    icon_->setPixmap(iconImage_.isNull() ? QPixmap() : QPixmap::fromImage(iconImage_));
}

// The link is checked at the click, so a row whose text is no single link is still listed but does
// nothing. Without appendAppParameters the link opens as it came.
void SetupDevicesRow::openURLClicked() {
    const auto url = singleLink(device_.urlString);
    if (!url) return;
    const auto &e = env_.engagement;
    if (e.openURL) e.openURL(e.appendAppParameters ? e.appendAppParameters(*url) : *url);
}

void SetupDevicesRow::enterEvent(QEnterEvent *event) {
    ui::CustomView::enterEvent(event);
    setHover(true);
}

void SetupDevicesRow::leaveEvent(QEvent *event) {
    ui::CustomView::leaveEvent(event);
    setHover(false);
}

void SetupDevicesRow::mouseReleaseEvent(QMouseEvent *event) {
    ui::CustomView::mouseReleaseEvent(event);
    // Acts on release inside the row, so a press can be called off by dragging away before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) openURLClicked();
}


// The screen.

SetupDevicesController::SetupDevicesController(DevicesEnvironment env, QWidget *parent)
    : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("otherDevicesScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 32, 40, 32);
    layout->setSpacing(14);
    auto *title = new QLabel(localizedOr("setup.devices.title", "Set up other devices"), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    ui::setThemedStyleSheet(title, QStringLiteral("font-size: 22px; font-weight: bold; color: @Text;"));
    layout->addWidget(title);
    auto *intro = new QLabel(localizedOr("setup.devices.subtitle",
                                  "Protect your other devices too: get the app for each of them."),
                             this);
    intro->setObjectName(QStringLiteral("subtitleLabel"));
    intro->setWordWrap(true);
    ui::setThemedStyleSheet(intro, QStringLiteral("font-size: 13px; color: @SecondaryText;"));
    layout->addWidget(intro);

    // The fixed entries; every one opens the downloads page.
    auto *grid = new QGridLayout;
    grid->setSpacing(10);
    const struct {
        const char *objectName, *key, *english;
    } platforms[] = {{"viewWindows", "setup.devices.windows", "Windows"},
                     {"viewMac", "setup.devices.mac", "macOS"},
                     {"viewIOS", "setup.devices.ios", "iOS"},
                     {"viewAndroid", "setup.devices.android", "Android"}};
    int tag = 0;
    for (const auto &platform : platforms) {
        auto *button = new QPushButton(localizedOr(platform.key, platform.english), this);
        button->setObjectName(QString::fromLatin1(platform.objectName));
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(44);
        ui::setThemedStyleSheet(button, QStringLiteral(
                                            "QPushButton { background: @ThemeColor; color: white; border: none; "
                                            "border-radius: 8px; font-size: 14px; padding: 8px 18px; }"));
        // The tag is captured by value; a reference would refer to a counter that has moved on and
        // is gone by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, tag] { openUrl(tag); });
        // Two columns: tag 3 lands in row 1, column 1.
        grid->addWidget(button, tag / 2, tag % 2);
        ++tag;
    }
    layout->addLayout(grid);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    layout->addLayout(rows_);
    layout->addStretch(1);
    // Comes last because it uses status_ and rows_; with nothing loading and no error it hides the
    // status line.
    render();
}

void SetupDevicesController::openUrl(int tag) {
    if (tag < 0 || tag > 5) return;
    const auto &e = env_.engagement;
    if (e.openURL && e.downloadsPage.isValid()) e.openURL(e.downloadsPage);
}

void SetupDevicesController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The flag is set when a request starts, not when it succeeds, so showing the screen again
    // after a failure sends nothing; that takes a call to reload().
    if (!loadedOnce_) reload();
}

// Leaves content_ alone, so rows from an earlier load stay visible during a refresh and after a
// failed one.
void SetupDevicesController::reload() {
    if (!env_.requestDevices) return;
    loadedOnce_ = true;
    loading_ = true;
    errorMessage_.reset();
    // Two quick calls get numbers 1 and 2; the reply to 1 then finds generation_ at 2 and is
    // dropped, so a slow old answer cannot replace a newer one.
    const quint64 mine = ++generation_;
    // Drawn before the request goes out, so a completion that runs at once still has the last
    // word.
    render();
    // The screen may be destroyed while the request is out; the pointer is then null and the reply
    // is ignored.
    QPointer<SetupDevicesController> self(this);
    env_.requestDevices([self, mine](Result<SetupDevicesReply> reply) {
        if (!self || mine != self->generation_) return;
        self->loading_ = false;
        if (reply.ok()) {
            self->content_ = reply.value().devices;
        } else {
            self->errorMessage_ = localizedOr("setup.devices.error", "The list of apps could not be loaded: %@")
                                      .replace(QStringLiteral("%@"), reply.error().message);
        }
        self->render();
    });
}

void SetupDevicesController::render() {
    // Deleting a layout item leaves its widget alive, so the widget goes first, while the item can
    // still name it. takeAt() gives null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content_)
        for (const SetupDevice &device : *content_)
            rows_->addWidget(new SetupDevicesRow(device, env_, this));
    if (loading_) {
        status_->setText(localizedOr("setup.devices.loading", "Loading…"));
        ui::setThemedStyleSheet(status_, QStringLiteral("font-size: 12px; color: @SecondaryText;"));
    } else if (errorMessage_) {
        status_->setText(*errorMessage_);
        ui::setThemedStyleSheet(status_, QStringLiteral("font-size: 12px; color: @ErrorText;"));
    }
    status_->setVisible(loading_ || errorMessage_.has_value());
    // Sent after the rebuild, so listeners find the rows and the status line already up to date.
    emit changed();
}

} // namespace vorlan::engagement

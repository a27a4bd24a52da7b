/*
 * Builds the side panel of locations. A view model turns stored preferences into a flat list of
 * headers, servers and empty-state rows, a list model offers them to Qt, a delegate paints them,
 * and the controller turns clicks and Enter into connects. Notifications and the panel's showing
 * rebuild the rows, which are published on the view model's thread. A pick travels back by row
 * number, so the list model's copy must match the view model's content; contentChanged keeps the
 * two in step. Connect errors may arrive on another thread and are moved to the main thread for
 * their dialog.
 */
#include "app/dashboard/LeftLocationsPanel.h"

#include "app/account/UserAuthentication.h"
#include "app/dashboard/KyrelConnect.h"
#include "app/dashboard/StatusMenuModel.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/OwnerThread.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/inventory/InventoryNotifications.h"
#include "app/ui/Alert.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"
#include "app/ui/ValueTransformers.h"
#include "app/vpn/Kyrel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

namespace vorlan::dashboard {

namespace {
using inventory::RowType;
using inventory::ServerType;

// The observer registers under this exact text, so whoever posts the change must spell it the same
// way.
constexpr const char *kEnablePingChanged = "EnablePingChangedNotification";

// 998, 701, 533, -1001 and -1002 also stand as plain numbers in KyrelConnect.cpp, so a changed
// value has to be changed there too.
constexpr int kNoSubscription = 998;
constexpr int kAccountExpired = 701;
constexpr int kAccountDisabled = 533;
constexpr int kDedicatedProtocolNotSupported = 1111;
constexpr int kDisconnectFirst = -1001;
constexpr int kSameLocation = -1002;

QString latin1(const char *text) {
    return QString::fromLatin1(text);
}

// On the application's thread, or when no application object exists, the work runs before this
// returns. From another thread it is queued and runs later from the event loop, so it must own
// whatever it uses.
void runOnMainThread(std::function<void()> work) {
    auto *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The dialog for a connect error; other codes show nothing.
void showConnectError(int code, const std::shared_ptr<ui::AlertPresenter> &alerts,
                      const LeftPanelViewModel::Collaborators &c, const inventory::ServerPtr &server,
                      vpn::ConnectVia via, vpn::SelectedInterface selectedInterface) {
    // Without a presenter of its own the panel uses the shared one. The preferences get a fallback
    // as well, because the cases below dereference them.
    ui::Alert alert(alerts ? alerts : ui::AlertPresenter::shared());
    auto preferences =
        c.preservedPreference ? c.preservedPreference : std::make_shared<foundation::PreservedPreferences>();
    switch (code) {
    case kNoSubscription:
        alert.showSubscriptionRequired();
        return;
    case kAccountExpired:
        alert.showAccountExpiredWithReason(c.user, *preferences, ui::ExpiryVia::Connect, c.eventTracker);
        return;
    case kAccountDisabled:
        alert.showAccountDisabled(preferences);
        return;
    case kDedicatedProtocolNotSupported:
        // The confirm callback is empty: confirming this dialog starts nothing further from the
        // panel.
        alert.showDedicatedProtocolNotSupported(*preferences, [] {});
        return;
    case kDisconnectFirst:
        alert.showChangeLocation(server, via, vpn::SelectedInterfaceScreen::Location,
                                 vpn::ConnectionInitiatedBy::User, selectedInterface);
        return;
    case kSameLocation:
        alert.showSameLocation(via, selectedInterface, vpn::SelectedInterfaceScreen::Location,
                               server ? server->name() : QString());
        return;
    default:
        return;
    }
}

// The hosts of a dedicated IP: its own, else the signed-in user's.
QList<account::DedicatedIPHost> dedicatedHosts(const inventory::Server &server,
                                               const foundation::User &user) {
    // An empty host list counts like a missing one. The user's own detail then serves only if the
    // server has no ip to compare or both ips are equal; a different ip yields no hosts, so the
    // hosts of one dedicated IP are not used for another.
    if (server.hosts && !server.hosts->isEmpty()) return *server.hosts;
    if (const auto detail = user.dedicatedIPDetail();
        detail && (server.ip.isEmpty() || detail->ip == server.ip))
        return detail->hosts;
    return {};
}
} // namespace

// Recent, Country, City and NotSet all report Recent. The switch has no default, which lets a
// compiler warn when a new row type is added; the return after it covers values outside the enum.
vpn::SelectedInterface selectedInterfaceFor(RowType rowType) {
    switch (rowType) {
    case RowType::Favorite:
        return vpn::SelectedInterface::Favorite;
    case RowType::FastestServer:
        return vpn::SelectedInterface::Recommended;
    case RowType::DedicatedIp:
        return vpn::SelectedInterface::DedicatedIp;
    case RowType::Recent:
    case RowType::Country:
    case RowType::City:
    case RowType::NotSet:
        return vpn::SelectedInterface::Recent;
    }
    return vpn::SelectedInterface::Recent;
}

// --- model ---

LeftPanelViewModel::Collaborators LeftPanelViewModel::Collaborators::standard() {
    // center and alerts are left unset on purpose of the fallbacks: users of these fields take the
    // default notification center and the shared presenter instead.
    Collaborators c;
    c.kyrel = std::make_shared<KyrelConnectOperations>();
    c.preservedPreference = std::make_shared<foundation::PreservedPreferences>();
    c.appDefaults = platform::UserDefaults::standard();
    c.localized = [](const char *key) { return foundation::localized(key); };
    c.showProtocolAlert = [] {
        if (auto kyrel = vpn::Kyrel::makeDefault()) kyrel->showProtocolBetaNotice();
    };
    c.eventTracker = analytics::EventTracker::makeDefault();
    return c;
}

// The rows are not built here. They come with the first reloadContent(), from a notification or
// from the controller's showEvent().
LeftPanelViewModel::LeftPanelViewModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)) {
    dedicatedIpSection_ = {text("left.panel.dedicatedIp.section.title"),
                           QStringLiteral("LocationLeftPanelDedicatedIP")};
    fastestServerSection_ = {text("left.panel.recommended.server.section.title"),
                             QStringLiteral("LocationsLeftPanelFastestServer")};
    recentSection_ = {text("left.panel.recent.section.title"),
                      QStringLiteral("LocationsLeftPanelRecentlyConnected")};
    favoriteSection_ = {text("left.panel.favorite.section.title"),
                        QStringLiteral("LocationsLeftPanelFavoritesHeading")};
    emptyRecents_ = {text("empty.recents")};
    emptyFavorites_ = {text("empty.favorites")};
    // Set directly, not through setEnablePing(): nobody can be connected to the signal during
    // construction.
    enablePing_ = c_.preservedPreference && c_.preservedPreference->enablePing();

    // connect() picks its center by the same rule, so an injected center both receives the panel's
    // posts and feeds its observers.
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Runs on whatever thread delivers the notification; reloadContent() hands the finished rows
    // over to the model's thread by itself.
    const auto reload = [this](const platform::Notification &) { reloadContent(); };
    for (const QString &name :
         {latin1(foundation::notifications::kRecentsUpdated),
          latin1(inventory::notifications::kFavoritesUpdated), account::kVPNAccountDidChange,
          latin1(foundation::notifications::kRecommendedServerUpdated),
          latin1(foundation::notifications::kDedicatedIpUpdated)})
        tokens_.push_back(center.addObserver(name, reload));
    tokens_.push_back(center.addObserver(latin1(kEnablePingChanged), [this](const platform::Notification &) {
        onMain([this] { setEnablePing(c_.preservedPreference && c_.preservedPreference->enablePing()); });
    }));
    // The reload ends with the same ping check, which emits again only if the preference has
    // changed in between.
    tokens_.push_back(center.addObserver(
        latin1(foundation::notifications::kPreferencesRefreshed), [this](const platform::Notification &) {
            onMain([this] { setEnablePing(c_.preservedPreference && c_.preservedPreference->enablePing()); });
            reloadContent();
        }));
}

// Without a localizer the key itself becomes the visible text.
QString LeftPanelViewModel::text(const char *key) const {
    return c_.localized ? c_.localized(key) : latin1(key);
}

void LeftPanelViewModel::setEnablePing(bool value) {
    // Every reload comes through here, so without this test each one would signal a ping change
    // and refresh the latencies for nothing.
    if (enablePing_ == value) return;
    enablePing_ = value;
    emit enablePingChanged(value);
}

// The dedicated and recommended sections vanish when they have no server, while recents and
// favorites keep their header and show a placeholder row. With no dedicated or recommended server,
// two recents and no favorites, the list has five rows: header, two servers, header, placeholder.
void LeftPanelViewModel::reloadContent() {
    const auto &preferences = c_.preservedPreference;
    std::vector<LeftPanelRow> rows;

    if (const auto dedicated = preferences ? preferences->dedicatedServer() : nullptr) {
        rows.emplace_back(dedicatedIpSection_);
        rows.emplace_back(inventory::ListItem{dedicated, RowType::DedicatedIp});
    }
    const auto recommended =
        c_.appDefaults ? foundation::decodedServer(*c_.appDefaults,
                                                   latin1(foundation::AppPreferenceKeys::kRecommendedServer))
                       : nullptr;
    if (recommended) {
        // The fastest server of the recommended location, as the smart connect dials it.
        auto fastest = inventory::Server::make(recommended->id(), ServerType::FastestServer,
                                               recommended->code(), recommended->name());
        rows.emplace_back(fastestServerSection_);
        rows.emplace_back(inventory::ListItem{fastest, RowType::FastestServer});
    }
    rows.emplace_back(recentSection_);
    const auto recents = preferences ? preferences->recents() : QList<inventory::ServerPtr>{};
    for (const auto &server : recents)
        rows.emplace_back(inventory::ListItem{server, RowType::Recent});
    if (recents.isEmpty()) rows.emplace_back(emptyRecents_);

    rows.emplace_back(favoriteSection_);
    const auto favorites = preferences ? preferences->favorites() : QList<inventory::ServerPtr>{};
    for (const auto &server : favorites)
        rows.emplace_back(inventory::ListItem{server, RowType::Favorite});
    if (favorites.isEmpty()) rows.emplace_back(emptyFavorites_);

    // The rows are built in a local vector and put in place in one step, so a reader on the
    // model's thread does not meet a half-built list. The lambda is mutable because it moves its
    // captured vector out.
    onMain([this, rows = std::move(rows)]() mutable {
        content_ = std::move(rows);
        // Must follow the assignment: the list model copies content() while handling this signal.
        // The ping check comes last so that its refresh applies to the new rows.
        emit contentChanged();
        setEnablePing(c_.preservedPreference && c_.preservedPreference->enablePing());
    });
}

// Refuses or redirects first, then fills the connection record, announces the request and finally
// dials. The operation used depends on the server's type, not on the section it was picked from.
void LeftPanelViewModel::connect(const inventory::ListItem &item) {
    if (!item.server) return;
    // While the system extension is pending the protocol notice takes the place of the attempt:
    // nothing is posted and nothing is dialled.
    if (c_.preservedPreference && c_.preservedPreference->isSystemExtensionPending()) {
        if (c_.showProtocolAlert) c_.showProtocolAlert();
        return;
    }
    // The route follows the server's type and the interface follows the row. A country picked
    // under favorites is thus recorded as Favorite, with the route that belongs to Country.
    const vpn::ConnectVia via = vpn::connectViaFor(item.server->type());
    const vpn::SelectedInterface selectedInterface = selectedInterfaceFor(item.rowType);

    foundation::LastConnection record;
    record.selectedInterface = vpn::rawValue(selectedInterface);
    record.connectVia = vpn::rawValue(via);
    record.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Location);
    record.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    record.nasIdentifier = QString();
    record.dialedWithQRServer = false;
    record.isDialedWithOVPNObfuscatedServer = false;

    inventory::ServerPtr server = item.server;
    // The recommendation is read again at the time of the pick, so one that changed since the rows
    // were built is the one used. If it has gone, the server keeps its FastestServer type with
    // empty id, code and name, and the smart connect still goes ahead.
    if (server->type() == ServerType::FastestServer) {
        const auto recommended =
            c_.appDefaults ? foundation::decodedServer(
                                 *c_.appDefaults, latin1(foundation::AppPreferenceKeys::kRecommendedServer))
                           : nullptr;
        // The code is the location's country code (a city's id is not one), so its flag shows.
        server = inventory::Server::make(
            recommended ? recommended->id() : QString(), ServerType::FastestServer,
            recommended ? recommended->code() : QString(), recommended ? recommended->name() : QString());
    }
    // Set after the replacement above, so the record, the notification and the dialogs name the
    // same server.
    record.server = server;

    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    // Posted before the test for connect operations and before the dial, so observers hear of the
    // request even when nothing can be dialled.
    center.post(latin1(vpn::notifications::kConnectionRequested), server);
    if (!c_.kyrel) return;

    // The completion may come on an SDK thread after this model is gone: it
    // holds copies of what the dialogs need.
    auto completion = [c = c_, server, via, selectedInterface](std::optional<Error> error) {
        if (!error) return;
        const int code = error->code;
        // Uses the application's thread and not onMain(), which needs this model to be alive. The
        // error's text stays behind; the code alone selects the dialog.
        runOnMainThread([c, code, server, via, selectedInterface] {
            showConnectError(code, c.alerts, c, server, via, selectedInterface);
        });
    };
    // Each dial below passes true for rejectWhenBusy.
    switch (server->type()) {
    case ServerType::FastestServer: {
        // The user's protocol: a fixed IPSec would ignore the choice made in
        // the settings.
        const auto protocol = c_.preservedPreference ? c_.preservedPreference->selectedProtocol()
                                                     : foundation::VPNProtocol::IPSec;
        // The smart connect is described by protocol and tags alone; no location goes into these
        // properties.
        const auto properties = sdk::KyrelProperties::initWithProtocol(
            sdk::KyrelProtocol::withProtocol(foundation::sdkName(protocol)),
            StatusMenuModel::smartConnectTags());
        c_.kyrel->connect(properties, vpn::ConnectVia::SmartConnect, record, true, completion);
        return;
    }
    case ServerType::Country:
        c_.kyrel->connectToCountry(server, record, true, completion);
        return;
    case ServerType::City:
        c_.kyrel->connectToCity(server, record, true, completion);
        return;
    case ServerType::DedicatedIp:
        // The false is allowProtocolFallback. The hosts are resolved now, so a list missing from
        // the row can still come from the user's detail.
        c_.kyrel->connectToDedicatedIP(dedicatedHosts(*server, c_.user), record, false, true, completion);
        return;
    case ServerType::Shortcut:
        return; // the request went out; nothing is dialled
    }
}

// After construction, content_, enablePing_ and their signals are touched through here, which
// keeps them to one thread.
void LeftPanelViewModel::onMain(std::function<void()> work) {
    foundation::onOwnerThread(this, std::move(work));
}

// --- list model ---

LeftPanelListModel::LeftPanelListModel(LeftPanelViewModel &model, QObject *parent)
    : QAbstractListModel(parent), model_(model), rows_(model.content()) {
    // The copy is replaced between the two reset calls, so views do not see the row count change
    // unannounced. A reset also drops the view's current index, so Enter picks nothing until a row
    // becomes current again.
    QObject::connect(&model_, &LeftPanelViewModel::contentChanged, this, [this] {
        beginResetModel();
        rows_ = model_.content();
        endResetModel();
    });
    QObject::connect(&model_, &LeftPanelViewModel::enablePingChanged, this, [this] {
        // With no rows there is no valid index range to report. Latency is the one role that
        // depends on the ping setting, so the others need no refresh.
        if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1), {LatencyRole});
    });
}

int LeftPanelListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LeftPanelListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const LeftPanelRow &row = rows_[size_t(index.row())];
    if (const auto *header = std::get_if<LeftPanelHeader>(&row)) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return header->name;
        case KindRole:
            return QStringLiteral("header");
        case ImageNameRole:
            return header->imageName;
        default:
            return {};
        }
    }
    if (const auto *empty = std::get_if<LeftPanelEmptyRow>(&row)) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return empty->message;
        case KindRole:
            return QStringLiteral("empty");
        default:
            return {};
        }
    }
    // Headers and placeholders have returned by now, so the row must hold an item. A further kind
    // of row would need its own branch above, or std::get would throw. The item's server is
    // dereferenced below and must not be null.
    const auto &item = std::get<inventory::ListItem>(row);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return ui::transformers::shownName(*item.server);
    case KindRole:
        return QStringLiteral("item");
    case ImageNameRole:
        return item.server->code().toLower();
    case SubtitleRole:
        return item.rowType == RowType::DedicatedIp ? item.server->ip : QString();
    case LatencyRole: {
        // Dedicated and fastest rows show no latency, whatever the setting.
        if (!model_.enablePing() || item.rowType == RowType::DedicatedIp ||
            item.rowType == RowType::FastestServer)
            return QString();
        const QString label = ui::transformers::pingLabel(QVariant::fromValue(item.server)).toString();
        // The dashes become an empty string, which tells the delegate to draw nothing and leave
        // the full width to the title.
        return label == QLatin1String("-----") ? QString() : label;
    }
    case RowTypeRole:
        return QVariant::fromValue(item.rowType);
    default:
        return {};
    }
}

Qt::ItemFlags LeftPanelListModel::flags(const QModelIndex &index) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    // Headers and empty rows are not picks.
    if (!std::holds_alternative<inventory::ListItem>(rows_[size_t(index.row())])) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QHash<int, QByteArray> LeftPanelListModel::roleNames() const {
    // Starts from the base names so that the standard roles stay available beside the panel's own.
    auto names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(ImageNameRole, "imageName");
    names.insert(SubtitleRole, "subtitle");
    names.insert(LatencyRole, "latency");
    names.insert(RowTypeRole, "rowType");
    return names;
}

// --- delegate ---

QSize LeftPanelDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QString kind = index.data(LeftPanelListModel::KindRole).toString();
    // Placeholder rows share the height of server rows; headers alone differ.
    return QSize(option.rect.width(), kind == QLatin1String("header") ? kHeaderHeight : kRowHeight);
}

// Paints one of three layouts, chosen by KindRole. The header and placeholder branches return
// early, so each has to restore the painter itself or its font and pen would leak into the next
// row.
void LeftPanelDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const {
    const QString kind = index.data(LeftPanelListModel::KindRole).toString();
    const QRect r = option.rect;
    // Images are requested at the device's pixel ratio so they stay sharp on dense screens;
    // without a device the ratio is 1.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = option.font;

    if (kind == QLatin1String("header")) {
        const QPixmap image = ui::Images::pixmap(index.data(LeftPanelListModel::ImageNameRole).toString(),
                                                 QSize(16, 16), ratio);
        int x = r.left() + 12;
        if (!image.isNull()) {
            // Half of the 16 pixel image is 8, and the extra 3 matches the text, whose rectangle
            // loses 6 pixels at the top and so has its centre 3 lower. The step of 24 is the image
            // plus a gap of 8; without an image the title starts at the left margin.
            painter->drawPixmap(QPoint(x, r.center().y() - 8 + 3), image);
            x += 24;
        }
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.92);
        painter->setFont(font);
        painter->setPen(ui::themeColor(QStringLiteral("HeadingText")));
        const QRect textRect(x, r.top() + 6, r.right() - x - 8, r.height() - 6);
        painter->drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter,
            painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
        painter->restore();
        return;
    }
    if (kind == QLatin1String("empty")) {
        font.setItalic(true);
        painter->setFont(font);
        painter->setPen(ui::themeColor(QStringLiteral("SecondaryText")));
        const QRect textRect = r.adjusted(14, 2, -10, -2);
        // This text wraps, unlike titles, which are cut with an ellipsis.
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                          index.data().toString());
        painter->restore();
        return;
    }

    // The inset of 2 above and below leaves 4 pixels between the cards of neighbouring rows.
    const QRect card = r.adjusted(6, 2, -6, -2);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (hovered || selected) {
        painter->setPen(Qt::NoPen);
        // Selection wins over hover when a row has both.
        painter->setBrush(
            ui::themeColor(selected ? QStringLiteral("SelectionFill") : QStringLiteral("ControlBackground")));
        painter->drawRoundedRect(card, 8, 8);
    }
    const QPixmap flag =
        ui::Images::flag(index.data(LeftPanelListModel::ImageNameRole).toString(), QSize(24, 18), ratio);
    // The 1 makes up for the rounding of center(). In a card of height 40 starting at 0 the centre
    // is 19, so the 18 pixel flag starts at 11 and leaves 11 below it.
    painter->drawPixmap(QPoint(card.left() + 8, card.center().y() - 9 + 1), flag);

    const QString latency = index.data(LeftPanelListModel::LatencyRole).toString();
    int right = card.right() - 8;
    if (!latency.isEmpty()) {
        QFont small = font;
        small.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(small);
        painter->setPen(ui::themeColor(QStringLiteral("SecondaryText")));
        // Measured after the small font is set, since fontMetrics() follows the painter's current
        // font.
        const int width = painter->fontMetrics().horizontalAdvance(latency);
        painter->drawText(QRect(right - width, card.top(), width, card.height()),
                          Qt::AlignRight | Qt::AlignVCenter, latency);
        // Takes the latency and a gap of 8 away from the title. If right is 209 and the latency is
        // 40 wide, the title must end by 161.
        right -= width + 8;
    }
    // The flag covers 8 to 32 from the card's left edge, so the text starts 10 pixels after it.
    const int x = card.left() + 42;
    const QString subtitle = index.data(LeftPanelListModel::SubtitleRole).toString();
    painter->setFont(font);
    painter->setPen(ui::themeColor(selected ? QStringLiteral("SelectionText") : QStringLiteral("Text")));
    // With a subtitle the card is split in two. At height 40 from 0, the title takes 19 pixels
    // from 1 and sits at their bottom, and the subtitle starts at 21 with 17 pixels, so the two
    // lines meet near the middle.
    const QRect title = subtitle.isEmpty() ? QRect(x, card.top(), right - x, card.height())
                                           : QRect(x, card.top() + 1, right - x, card.height() / 2 - 1);
    painter->drawText(
        title, Qt::AlignLeft | (subtitle.isEmpty() ? Qt::AlignVCenter : Qt::AlignBottom),
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, title.width()));
    if (!subtitle.isEmpty()) {
        QFont small = font;
        small.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(small);
        painter->setPen(ui::themeColor(QStringLiteral("SecondaryText")));
        painter->drawText(QRect(x, card.center().y() + 2, right - x, card.height() / 2 - 3),
                          Qt::AlignLeft | Qt::AlignTop, subtitle);
    }
    painter->restore();
}

// --- view controller ---

LeftPanelViewController::Hooks LeftPanelViewController::Hooks::standard() {
    return {[] { return ui::BaseViewController::canConnect(); }};
}

LeftPanelViewController::LeftPanelViewController(LeftPanelViewModel::Collaborators collaborators, Hooks hooks,
                                                 QWidget *parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("leftPanel"));
    setAttribute(Qt::WA_StyledBackground);
    ui::setThemedStyleSheet(this, QStringLiteral("#leftPanel { background: @SidebarBackground; }"
                                                 "QListView { background: transparent; border: none; }"));
    // The view model has to exist first: the list model takes a reference to it and copies its
    // content at once.
    model_ = new LeftPanelViewModel(std::move(collaborators), this);
    list_ = new LeftPanelListModel(*model_, this);
    table_ = new QListView(this);
    table_->setObjectName(QStringLiteral("tableView"));
    table_->setModel(list_);
    // A view does not own its delegate, so the table is made its parent to have it deleted.
    table_->setItemDelegate(new LeftPanelDelegate(table_));
    table_->setMouseTracking(true);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setFrameShape(QFrame::NoFrame);
    table_->viewport()->setCursor(Qt::PointingHandCursor);
    // Key presses go to the focused table and not to this widget, and clicked covers the mouse
    // alone, so Enter is caught by a filter.
    table_->installEventFilter(this);
    connect(table_, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });
    // The theme's colours are read when painting.
    ui::onThemeChange(table_, [this] { table_->viewport()->update(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(table_);
}

QSize LeftPanelViewController::sizeHint() const {
    return QSize(230, 500);
}

void LeftPanelViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Brings the rows up to date at each showing, and fills them the first time unless a
    // notification has already done so.
    model_->reloadContent();
}

bool LeftPanelViewController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Covers both the main and the keypad key. Returning true keeps the table from handling
        // the key as well; with no current row the event goes on as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && table_->currentIndex().isValid()) {
            pick(table_->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Shared by mouse and keyboard. The row is checked against the view model's content, so a stale or
// negative number is dropped.
void LeftPanelViewController::pick(int row) {
    const auto &content = model_->content();
    if (row < 0 || size_t(row) >= content.size()) return;
    const auto *item = std::get_if<inventory::ListItem>(&content[size_t(row)]);
    if (!item) return; // a header or an empty row
    // Copied because the gate or the connect could lead to a reload, which replaces content_ and
    // would leave item dangling.
    const inventory::ListItem picked = *item;
    // Drops the highlight even if the gate then refuses. The current index stays, so Enter can
    // pick the same row again.
    table_->clearSelection();
    // An unset hook counts as permission.
    if (hooks_.canConnect && !hooks_.canConnect()) return;
    model_->connect(picked);
}

} // namespace vorlan::dashboard

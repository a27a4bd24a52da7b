/*
 * Decides which page sits at the bottom of the dashboard and swaps pages with a transition.
 * Notifications are brought to the receiving object's thread, where a presenter maps the
 * connection state, and whether there are recents, to one page and announces a change. The area
 * widget answers by running one transition at a time: the old page is dismissed first, then the
 * wanted one is presented, and each end looks at the presenter again. The recommended-server tile
 * and the cancel button are two of these pages; they pass clicks on to their presenter or to the
 * connection panel.
 */
#include "app/dashboard/DashboardPages.h"

#include "app/dashboard/ConnectionPanel.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/NotificationNames.h"
#include "app/foundation/StoredRecords.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/ValueTransformers.h"
#include "sdk/KyrelManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QThread>
#include <QVBoxLayout>
#include <utility>

namespace vorlan::dashboard {

namespace {
using S = vpn::KyrelConnectionState;

// Broadcasts come from SDK threads; the pages change on their own thread.
template <class T> void onThreadOf(T *object, std::function<void(T &)> work) {
    // On the object's own thread the work runs before this returns. From another thread it waits
    // in the object's event queue, so callers must capture copies, not references to their
    // arguments.
    QPointer<T> self(object);
    if (QThread::currentThread() == object->thread()) {
        work(*object);
        return;
    }
    QMetaObject::invokeMethod(
        object,
        [self, work = std::move(work)] {
            if (self) work(*self);
        },
        Qt::QueuedConnection);
}

bool isLeftClick(QWidget *widget, QEvent *event) {
    // Only the release counts, and only inside the widget, so dragging off the tile before letting
    // go cancels the click.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    return mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint());
}

QLabel *tileLabel(QWidget *parent, const char *objectName, const QString &style) {
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    ui::setThemedStyleSheet(label, style);
    return label;
}

// Begins with a space and has no selector of its own, so it must be appended to one, as the
// recommended tile does with its object name.
const QString kTileStyle =
    QStringLiteral(" { background-color: @CardBackground; border: 1px solid @BorderColor;"
                   " border-radius: 12px; }");
} // namespace

QString bottomPageIdentifier(BottomPage page) {
    switch (page) {
    case BottomPage::DashboardFirst:
        return QStringLiteral("segueDashboardFirst");
    case BottomPage::Recent:
        return QStringLiteral("segueRecent");
    case BottomPage::Cancel:
        return QStringLiteral("segueCancel");
    case BottomPage::None:
        return QStringLiteral("None");
    }
    return QStringLiteral("None");
}

// Compares with the texts of bottomPageIdentifier, so both directions stay in step; a new page
// must be added to this list too. The text "None" gives BottomPage::None, while an unknown text
// gives no value.
std::optional<BottomPage> bottomPageFromIdentifier(const QString &identifier) {
    for (BottomPage page :
         {BottomPage::DashboardFirst, BottomPage::Recent, BottomPage::Cancel, BottomPage::None})
        if (bottomPageIdentifier(page) == identifier) return page;
    return std::nullopt;
}

// No value means "leave the shown page alone", unlike BottomPage::None, which empties the area.
// Pausing and Paused therefore keep what was there. Recents matter only in the two states that end
// without a connection.
std::optional<BottomPage> bottomPageForState(vpn::KyrelConnectionState state, bool hasRecents) {
    switch (state) {
    case S::Connected:
    case S::UnableToBrowse:
        return BottomPage::None;
    case S::Disconnected:
    case S::UnableToConnect:
        return hasRecents ? BottomPage::Recent : BottomPage::DashboardFirst;
    case S::Connecting:
    case S::Redialing:
    case S::Disconnecting:
        return BottomPage::Cancel;
    case S::Pausing:
    case S::Paused:
        return std::nullopt;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- bottom area

ConnectionBottomPresenter::ConnectionBottomPresenter(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)) {
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    auto observe =
        [&](const char *name,
            std::function<void(ConnectionBottomPresenter &, const platform::Notification &)> handle) {
            // The notification is captured by value because the handler may run after the
            // broadcast has returned; handlers take their payload out of that copy.
            tokens_.push_back(center.addObserver(
                QString::fromLatin1(name), [this, handle](const platform::Notification &n) {
                    onThreadOf<ConnectionBottomPresenter>(
                        this, [handle, n](ConnectionBottomPresenter &self) { handle(self, n); });
                }));
        };
    observe(vpn::notifications::kVPNState,
            [](ConnectionBottomPresenter &self, const platform::Notification &n) {
                if (const auto *info = n.objectAs<vpn::ConnectionInfo>()) self.handleState(*info);
            });
    observe(
        vpn::notifications::kSDKInitialized,
        [](ConnectionBottomPresenter &self, const platform::Notification &) { self.handleSdkInitialized(); });
    // A refresh or a clearing of the preferences changes the recents, not the
    // connection: the page follows the state as always.
    for (const char *name :
         {foundation::notifications::kPreferencesRefreshed, foundation::notifications::kPreferencesCleared})
        observe(name,
                [](ConnectionBottomPresenter &self, const platform::Notification &) { self.applyStatus(); });
    // The observers report only later changes, so the first page comes from the current status.
    applyStatus();
}

bool ConnectionBottomPresenter::hasRecents() const {
    return c_.recents && !c_.recents().isEmpty();
}

void ConnectionBottomPresenter::show(BottomPage page) {
    // The chosen_ flag lets the first call through even when it asks for the page that page_
    // starts with. After that a repeated page emits nothing.
    if (page == page_ && chosen_) return;
    page_ = page;
    chosen_ = true;
    emit pageChanged();
}

// Works from the current status rather than a broadcast, with 0 when there is no vpn object. It
// bypasses the once-per-connection check of handleState, so a preferences refresh during an
// attempt can show the cancel page again.
void ConnectionBottomPresenter::applyStatus() {
    const int status = c_.vpn ? c_.vpn->currentStatus() : 0;
    if (const auto page = bottomPageForState(vpn::stateForStatus(status), hasRecents())) show(*page);
}

void ConnectionBottomPresenter::handleState(const vpn::ConnectionInfo &info) {
    const auto page = bottomPageForState(info.state, hasRecents());
    if (!page) return;
    if (*page == BottomPage::Cancel) {
        // Once per connection: repeated broadcasts of one attempt leave the page alone.
        if (info.connectionId == cancelReceivedForId_) return;
        // For example, Connecting with id A shows the cancel page and Connected then empties the
        // area; a later Disconnecting that still carries A returns above and the area stays empty.
        // An attempt with a new id shows the page again.
        cancelReceivedForId_ = info.connectionId;
    }
    show(*page);
}

void ConnectionBottomPresenter::handleSdkInitialized() {
    // Any other status leaves the page as it is, since the constructor has already picked one from
    // the status.
    if (c_.vpn && c_.vpn->currentStatus() == sdk::StatusConnected) show(BottomPage::None);
}

// ---------------------------------------------------------------- recommended page

DashboardFirstPresenter::DashboardFirstPresenter(Collaborators collaborators, QObject *parent)
    : QObject(parent), c_(std::move(collaborators)), model_(c_.model) {
    auto &center = c_.center ? *c_.center : platform::NotificationCenter::defaultCenter();
    for (const char *name :
         {foundation::notifications::kPreferencesRefreshed, foundation::notifications::kPreferencesCleared,
          foundation::notifications::kRecommendedServerUpdated})
        tokens_.push_back(center.addObserver(QString::fromLatin1(name), [this](
                                                                            const platform::Notification &) {
            onThreadOf<DashboardFirstPresenter>(this, [](DashboardFirstPresenter &self) { self.reread(); });
        }));
}

inventory::ServerPtr DashboardFirstPresenter::stored() const {
    // Null also stands for "no recommendation" in the callers: the tile is drawn empty and a click
    // connects to nothing.
    if (!c_.appDefaults) return nullptr;
    return foundation::decodedServer(*c_.appDefaults,
                                     QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
}

void DashboardFirstPresenter::appear() {
    // The tile does not wait for this request: the stored server is shown at once, and a newer one
    // is picked up when the recommended-server notification arrives.
    if (c_.fetchRecommendedLocation) c_.fetchRecommendedLocation();
    reread();
}

void DashboardFirstPresenter::reread() {
    recommended_ = stored();
    emit recommendedChanged();
}

void DashboardFirstPresenter::recommendedClicked() {
    // Without a canConnect callback the click is allowed. A refusal leaves both the tile and the
    // connection untouched.
    if (c_.canConnect && !c_.canConnect()) return;
    // Read again at the click, so the tile and the connection both use the server stored now, not
    // the one read when the tile last appeared.
    recommended_ = stored();
    emit recommendedChanged();
    if (recommended_) model_.connect(recommended_);
}

DashboardFirstController::DashboardFirstController(std::unique_ptr<DashboardFirstPresenter> presenter,
                                                   std::function<QString(const char *)> localized,
                                                   QWidget *parent)
    : QFrame(parent), presenter_(std::move(presenter)) {
    setObjectName(QStringLiteral("dashboardFirst"));
    setCursor(Qt::PointingHandCursor);
    // The id selector limits the border and the background to the tile; a plain type selector
    // would also give the labels inside it a box.
    ui::setThemedStyleSheet(this,
                            QStringLiteral("#dashboardFirst") + kTileStyle +
                                QStringLiteral(" #dashboardFirst:hover { border-color: @ThemeColor; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(10);
    flag_ = tileLabel(this, "countryImgView", QString());
    flag_->setFixedSize(34, 26);
    flag_->setAlignment(Qt::AlignCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(0);
    auto *heading =
        tileLabel(this, "lblRecommendedTitle",
                  QStringLiteral("color: @SecondaryText; font-size: 11px; text-transform: uppercase;"));
    heading->setText(localized ? localized("general.recommendedlocation.title")
                               : QStringLiteral("general.recommendedlocation.title"));
    name_ = tileLabel(this, "lblName", QStringLiteral("color: @Text; font-size: 14px; font-weight: bold;"));
    texts->addWidget(heading);
    texts->addWidget(name_);
    arrow_ = tileLabel(this, "recommendedArrow", QString());
    arrow_->setFixedSize(18, 18);
    row->addWidget(flag_);
    row->addLayout(texts, 1);
    row->addWidget(arrow_);
    setAccessibleName(heading->text());
    // The tile filters its own events, so a click is taken in eventFilter before the frame's mouse
    // handlers would see it.
    installEventFilter(this);
    connect(presenter_.get(), &DashboardFirstPresenter::recommendedChanged, this,
            &DashboardFirstController::render);
    // The flag and arrow are finished pixmaps, which do not follow a change of appearance by
    // themselves, so they are fetched again.
    connect(&ui::Palette::shared(), &ui::Palette::appearanceChanged, this, &DashboardFirstController::render);
    render();
}

// Runs at every show, not just the first, so returning to this page asks for a fresh
// recommendation each time.
void DashboardFirstController::showEvent(QShowEvent *event) {
    QFrame::showEvent(event);
    presenter_->appear();
}

bool DashboardFirstController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && isLeftClick(this, event)) {
        presenter_->recommendedClicked();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Draws from the presenter's last reading and never from the store. Without a server the name and
// flag are cleared, so nothing of the previous server remains.
void DashboardFirstController::render() {
    const auto &server = presenter_->recommended();
    name_->setText(server ? ui::transformers::serverName(QVariant::fromValue(server)).toString() : QString());
    const QString flag = server ? server->code().toLower() : QString();
    flag_->setPixmap(flag.isEmpty() ? QPixmap() : ui::Images::flag(flag, QSize(32, 24), devicePixelRatioF()));
    arrow_->setPixmap(
        ui::Images::pixmap(QStringLiteral("ic_rightArrow"), QSize(16, 16), devicePixelRatioF()));
}

// ---------------------------------------------------------------- cancel page

DashboardCancelController::DashboardCancelController(ConnectionPanelPresenter *panel,
                                                     std::function<QString(const char *)> localized,
                                                     QWidget *parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("dashboardCancel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(
        localized ? localized("cancel.connection") : QStringLiteral("cancel.connection"), this);
    button_->setObjectName(QStringLiteral("cancelButton"));
    button_->setCursor(Qt::PointingHandCursor);
    ui::setThemedStyleSheet(button_,
                            QStringLiteral("QPushButton { background-color: @ControlBackground; color: @Text;"
                                           " border: 1.5px solid @Text; border-radius: 12px;"
                                           " padding: 8px 28px; font-weight: bold; }"
                                           " QPushButton:disabled { color: @SecondaryText;"
                                           " border-color: @SecondaryText; }"));
    row->addStretch(1);
    row->addWidget(button_);
    row->addStretch(1);
    // The panel is not owned here and may be destroyed first. Both handlers go through this guard:
    // a click then does nothing.
    QPointer<ConnectionPanelPresenter> guard(panel);
    connect(button_, &QPushButton::clicked, this, [guard] {
        if (guard) guard->cancelConnection();
    });
    // The button keeps its initial enabled state until the panel first reports a change; from then
    // on it follows connectControlEnabled.
    if (panel)
        connect(panel, &ConnectionPanelPresenter::viewStateChanged, this,
                [this, guard] { button_->setEnabled(!guard || guard->viewState().connectControlEnabled); });
}

// ---------------------------------------------------------------- the area

ConnectionBottomController::ConnectionBottomController(std::unique_ptr<ConnectionBottomPresenter> presenter,
                                                       DashboardFirstController *first,
                                                       DashboardRecentController *recent,
                                                       DashboardCancelController *cancel, QWidget *parent)
    : QWidget(parent), presenter_(std::move(presenter)), first_(first), recent_(recent), cancel_(cancel) {
    setObjectName(QStringLiteral("connectionBottom"));
    // The fixed vertical policy holds the area at the height of sizeHint, so changing pages does
    // not move what lies around it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Pages wait hidden inside the area; the segue shows them.
    for (QWidget *page : {first_, recent_, cancel_})
        if (page) {
            page->setParent(this);
            page->hide();
        }
    connect(presenter_.get(), &ConnectionBottomPresenter::pageChanged, this,
            &ConnectionBottomController::render);
    // The presenter chose its first page in its own constructor, before the signal was connected
    // above, so that page has to be picked up here.
    render();
}

QWidget *ConnectionBottomController::pageFor(BottomPage page) const {
    switch (page) {
    case BottomPage::DashboardFirst:
        return first_;
    case BottomPage::Recent:
        return recent_;
    case BottomPage::Cancel:
        return cancel_;
    case BottomPage::None:
        break;
    }
    return nullptr;
}

// True as soon as a page is wanted, and still true while the old one is on its way out, so the
// room is not taken away in the middle of a dismissal.
bool ConnectionBottomController::needsRoom() const {
    return pageFor(presenter_->shownPage()) || presented_ || dismissed_;
}

// Takes the largest hint of all given pages, hidden ones included, so the result does not depend
// on which page is shown.
QSize ConnectionBottomController::sizeHint() const {
    QSize size(0, 0);
    for (QWidget *page : {first_, recent_, cancel_})
        if (page) size = size.expandedTo(page->sizeHint());
    return size;
}

void ConnectionBottomController::place(QWidget *page) {
    if (!page) return;
    page->setFixedWidth(width());
    const int height = page->sizeHint().height();
    // The page spans the width and rests on the bottom edge: in an area 60 high, a page with a
    // height hint of 44 starts at y = 16.
    page->setGeometry(0, this->height() - height, width(), height);
}

void ConnectionBottomController::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // While a page is being presented its geometry belongs to the transition; transitionDidPresent
    // places it afterwards at the size the area has by then.
    if (presented_ && !presenting_) place(presented_);
}

// Moves one step towards the wanted page. From Recent to Cancel, the first pass dismisses Recent;
// the end of that calls render again, which finds nothing presented and brings in Cancel. Several
// changes during a transition collapse into the latest one.
void ConnectionBottomController::render() {
    // Sent first, so a directly connected listener can give the area its room before a page is
    // measured and presented below.
    emit needsRoomChanged();
    if (presenting_ || dismissed_) return; // the transition's end looks again
    QWidget *page = pageFor(presenter_->shownPage());
    if (page == presented_) return;
    if (presented_) {
        // The page changes from presented_ to dismissed_ before the animation starts, so needsRoom
        // stays true and a render call in the meantime returns early.
        dismissed_ = std::exchange(presented_, nullptr);
        segue_.animator.animateDismissal(dismissed_, this);
        return;
    }
    if (!page) return;
    // The area has just been given its room: take its size before placing the page.
    if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->activate();
    // Both are set before the segue starts, so a page change during it is put off and a resize
    // leaves the moving page alone.
    presented_ = page;
    presenting_ = true;
    page->setFixedWidth(width());
    segue_.perform(this, page);
}

void ConnectionBottomController::transitionDidPresent() {
    // Must be cleared before render, which would otherwise return early. If the presenter has
    // changed its mind meanwhile, render starts dismissing the page that has just arrived.
    presenting_ = false;
    place(presented_);
    render();
}

void ConnectionBottomController::transitionDidDismiss() {
    // The animator lets go of the page; it stays ours, hidden.
    if (QWidget *page = std::exchange(dismissed_, nullptr)) {
        page->setParent(this);
        page->hide();
    }
    // With dismissed_ empty again, this presents the page wanted now, or leaves the area empty for
    // BottomPage::None.
    render();
}

} // namespace vorlan::dashboard

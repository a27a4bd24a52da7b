/*
 * Builds the scrolling VPN settings pane and keeps its controls in step with stored preferences.
 * User clicks and picks arrive through signals connected in the constructor, are written to the
 * preferences, and then drive the switch, flag and row height. reload() goes the other way,
 * reading the store and redrawing; it runs at construction, when the pane is shown and after
 * preferences are cleared. The kill switch differs: a click goes to KillSwitchControl, and the
 * final switch position comes from its callback. Work that finishes later holds the pane through a
 * QPointer, because the pane may be destroyed first.
 */
#include "app/settings/VPNSettingsViewController.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/PaneToggle.h"
#include "app/settings/PreferencesWindow.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/ui/Alert.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"
#include "app/ui/ValueTransformers.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTransform>
#include <QVBoxLayout>

namespace vorlan::settings {

using foundation::AutoConnectVia;
using foundation::localized;

namespace {

// The location row is kRowWithLocation - kRowOpen = 131 - 113 = 18 pixels high, so a flag 18 high
// just fills it. Change these values together.
constexpr QSize kFlagSize(24, 18);

// The drop-down's items in order; the position is the tag.
constexpr AutoConnectVia kOptions[] = {AutoConnectVia::AutoSelect, AutoConnectVia::LastConnected,
                                       AutoConnectVia::Location};

// Compares displayed titles, not enum values. The localized string under this key must equal the
// title foundation gives the location option; if they differ in some language, the location row
// stays hidden there.
bool isSpecificLocation(AutoConnectVia option) {
    return foundation::title(option) == localized("general.specificlocation.title");
}

// What the pane shows when the specific location is chosen with none stored.
inventory::ServerPtr defaultLocation() {
    // This is more than a display fallback: locationSelectionChanged() passes it to
    // setAutoConnectLocation(), which also stores it.
    auto server = inventory::Server::make(QStringLiteral("US"), inventory::ServerType::Country,
                                          QStringLiteral("US"), QStringLiteral("United States"));
    // No measurement exists for this hand-made entry, so it carries the no-latency marker instead
    // of a figure.
    server->setLatency(inventory::Server::kNoLatency);
    return server;
}

// Hands the chooser's pick to the pane while it lives.
class ChooserDelegate : public SettingsLocationSelectionDelegate {
public:
    // The chooser shares ownership of this object and may outlive the pane, so the pane is held
    // weakly and a late pick is dropped.
    explicit ChooserDelegate(VPNSettingsViewController *pane) : pane_(pane) {}
    void selectionDidChangedWithServer(const inventory::ServerPtr &server) override {
        if (pane_) pane_->selectionDidChangedWithServer(server);
    }

private:
    QPointer<VPNSettingsViewController> pane_;
};

QLabel *makeLabel(const QString &text, const char *name, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// A row: title and detail on the left, then the given controls.
QWidget *makeRow(QWidget *parent, const char *name, const char *titleKey, const char *detailKey,
                 QList<QWidget *> trailing) {
    // The row belongs to parent, but the caller must still add it to a layout. A null detailKey
    // leaves out the second line.
    auto *row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    row->setAttribute(Qt::WA_StyledBackground, true);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(14, 6, 14, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(makeLabel(localized(titleKey), "rowTitle", row));
    if (detailKey) {
        auto *detail = makeLabel(localized(detailKey), "rowDetail", row);
        detail->setWordWrap(true);
        texts->addWidget(detail);
    }
    // Stretch 1 gives the texts all the spare width, which pushes the trailing controls to the
    // right edge.
    line->addLayout(texts, 1);
    for (QWidget *widget : trailing) {
        // Callers may create the controls with no parent; from here the row owns and deletes them.
        widget->setParent(row);
        line->addWidget(widget, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace

VPNSettingsEnvironment VPNSettingsEnvironment::standard() {
    VPNSettingsEnvironment env;
    env.alerts = ui::AlertPresenter::shared();
    env.helper = KillSwitchHelper::standard();
    // The pane is passed as parent, but the sheet is attached to its top-level window. A null
    // parent gives a null window.
    env.presentLocationChooser = [](QWidget *parent, std::shared_ptr<SettingsLocationSelectionDelegate> delegate) {
        auto *chooser = new SettingsLocationViewController;
        chooser->setDelegate(std::move(delegate));
        ui::presentAsSheet(chooser, parent ? parent->window() : nullptr);
    };
    return env;
}

// Null stores are replaced by ones over the standard user defaults. The killSwitch_ initializer
// reads advancePreferencesModel_ and env_, so both must stay declared before it in the class:
// members are initialized in declaration order, not in the order of this list.
VPNSettingsViewController::VPNSettingsViewController(
    std::shared_ptr<foundation::PreservedPreferences> preference,
    std::shared_ptr<ui::AdvancedPreferencesModel> advancePreferencesModel, VPNSettingsEnvironment environment,
    QWidget *parent)
    : QWidget(parent),
      preference_(preference ? std::move(preference)
                             : std::make_shared<foundation::PreservedPreferences>(
                                   platform::UserDefaults::standard(),
                                   foundation::User(platform::UserDefaults::standard()))),
      advancePreferencesModel_(advancePreferencesModel ? std::move(advancePreferencesModel)
                                                       : ui::AdvancedPreferencesModel::makeDefault()),
      env_(std::move(environment)), killSwitch_(advancePreferencesModel_, env_.helper) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new QScrollArea(this);
    scrollView_->setObjectName(QStringLiteral("scrollView"));
    // The document follows the viewport's width, so the detail labels wrap instead of running past
    // the edge.
    scrollView_->setWidgetResizable(true);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are never cut: what holds the pane scrolls when it is short.
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scrollView_);
    auto *document = new QWidget;
    document->setObjectName(QStringLiteral("documentView"));
    auto *column = new QVBoxLayout(document);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Auto-connect: the switch, then the option and, for a chosen location, its flag.
    btnAutoConnect_ = new PaneToggle;
    btnAutoConnect_->setObjectName(QStringLiteral("btnAutoConnect"));
    lblAutoConnectStatus_ = makeLabel(QString(), "lblAutoConnectStatus", nullptr);
    viewAutoConnect_ = new QWidget(document);
    viewAutoConnect_->setObjectName(QStringLiteral("viewAutoConnect"));
    viewAutoConnect_->setAttribute(Qt::WA_StyledBackground, true);
    auto *autoColumn = new QVBoxLayout(viewAutoConnect_);
    autoColumn->setContentsMargins(0, 0, 0, 0);
    autoColumn->setSpacing(0);
    QWidget *autoHead = makeRow(viewAutoConnect_, "autoConnectHead", "vpnsettings.autoconnect.title",
                                "vpnsettings.autoconnect.detail", {lblAutoConnectStatus_, btnAutoConnect_});
    // The heights add up to the class constants: head 55, options 113 - 55 = 58, location 131 -
    // 113 = 18. Totals are therefore 55 closed, 113 open and 131 with a location, the targets
    // animateRowHeight() uses.
    autoHead->setFixedHeight(kRowClosed);
    autoColumn->addWidget(autoHead);
    autoConnectOptions_ = new QWidget(viewAutoConnect_);
    autoConnectOptions_->setObjectName(QStringLiteral("autoConnectOptions"));
    autoConnectOptions_->setFixedHeight(kRowOpen - kRowClosed);
    auto *options = new QHBoxLayout(autoConnectOptions_);
    options->setContentsMargins(14, 0, 14, 0);
    options->addWidget(makeLabel(localized("vpnsettings.autoconnect.option"), "rowDetail", autoConnectOptions_));
    autoConnectDropDown_ = new QComboBox(autoConnectOptions_);
    autoConnectDropDown_->setObjectName(QStringLiteral("autoConnectDropDown"));
    autoConnectDropDown_->setMinimumWidth(220);
    // eventFilter() dereferences scrollView_ for every event it receives, so the scroll area must
    // exist before this call.
    autoConnectDropDown_->installEventFilter(this);
    options->addWidget(autoConnectDropDown_);
    options->addStretch(1);
    autoColumn->addWidget(autoConnectOptions_);
    autoConnectLocationRow_ = new QWidget(viewAutoConnect_);
    autoConnectLocationRow_->setObjectName(QStringLiteral("autoConnectLocationRow"));
    autoConnectLocationRow_->setFixedHeight(kRowWithLocation - kRowOpen);
    auto *locationLine = new QHBoxLayout(autoConnectLocationRow_);
    locationLine->setContentsMargins(14, 0, 14, 0);
    autoConnectLocationFlag_ = makeLabel(QString(), "autoConnectLocationFlag", autoConnectLocationRow_);
    autoConnectLocationFlag_->setFixedSize(kFlagSize);
    autoConnectLocationName_ = makeLabel(QString(), "autoConnectLocationName", autoConnectLocationRow_);
    auto *change = new QPushButton(localized("vpnsettings.autoconnect.change"), autoConnectLocationRow_);
    change->setObjectName(QStringLiteral("btnChangeLocation"));
    change->setCursor(Qt::PointingHandCursor);
    locationLine->addWidget(autoConnectLocationFlag_);
    locationLine->addWidget(autoConnectLocationName_);
    locationLine->addWidget(change);
    locationLine->addStretch(1);
    autoColumn->addWidget(autoConnectLocationRow_);
    // Starts closed; the reload() at the end of the constructor animates it to the stored state.
    viewAutoConnect_->setMaximumHeight(kRowClosed);
    column->addWidget(viewAutoConnect_);

    // The protocols panel, behind a link row.
    auto *protocolLink = new QPushButton;
    protocolLink->setObjectName(QStringLiteral("btnConnectionProtocol"));
    protocolLink->setCursor(Qt::PointingHandCursor);
    protocolLink->setText(localized("vpnsettings.protocol.link"));
    protocolLink->setIcon(QIcon(ui::Images::pixmap(QStringLiteral("ic_rightArrow"), QSize(12, 12), devicePixelRatioF())));
    // Right-to-left layout places the icon after the text, so the arrow sits at the right end of
    // the link.
    protocolLink->setLayoutDirection(Qt::RightToLeft);
    QWidget *viewConnectionProtocol = makeRow(document, "viewConnectionProtocol", "vpnsettings.protocol.title",
                                              "vpnsettings.protocol.detail", {protocolLink});
    viewConnectionProtocol->setFixedHeight(kRowClosed);
    column->addWidget(viewConnectionProtocol);

    // The tracker blocker is not offered here: its switch stays off and cannot be used.
    btnTrackerBlocker_ = new PaneToggle;
    btnTrackerBlocker_->setObjectName(QStringLiteral("btnTrackerBlocker"));
    btnTrackerBlocker_->setEnabled(false);
    lblTrackerBlockerStatus_ = makeLabel(QString(), "lblTrackerBlockerStatus", nullptr);
    QWidget *viewTrackerBlocker = makeRow(document, "viewTrackerBlocker", "vpnsettings.trackerblocker.title",
                                          "vpnsettings.trackerblocker.detail",
                                          {lblTrackerBlockerStatus_, btnTrackerBlocker_});
    viewTrackerBlocker->setFixedHeight(kRowClosed);
    column->addWidget(viewTrackerBlocker);

    btnkillSwitch_ = new PaneToggle;
    btnkillSwitch_->setObjectName(QStringLiteral("btnkillSwitch"));
    lblKillSwitchStatus_ = makeLabel(QString(), "lblKillSwitchStatus", nullptr);
    QWidget *viewKillSwitch = makeRow(document, "viewKillSwitch", "vpnsettings.killswitch.title",
                                      "vpnsettings.killswitch.detail", {lblKillSwitchStatus_, btnkillSwitch_});
    // A minimum, unlike the fixed height of the rows above, lets this row grow when its detail
    // text wraps onto more lines.
    viewKillSwitch->setMinimumHeight(kRowClosed);
    column->addWidget(viewKillSwitch);
    // Takes up the leftover height so the rows stay together at the top.
    column->addStretch(1);
    scrollView_->setWidget(document);
    // Showing a row or animating its maximum height makes the layout post a LayoutRequest to the
    // document; eventFilter() uses it to update the scroll area's minimum height.
    document->installEventFilter(this);

    // The minimum width keeps the title area from shifting when a short status word changes
    // between on and off.
    for (QLabel *status : {lblAutoConnectStatus_, lblTrackerBlockerStatus_, lblKillSwitchStatus_}) {
        status->setMinimumWidth(36);
        status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Drawn once here: reload() leaves this switch alone, and its click is not connected.
    renderToggle(btnTrackerBlocker_, lblTrackerBlockerStatus_, false);

    // The selectors match the object names set above and in makeRow(). Renaming an object without
    // its selector silently loses the styling.
    ui::setThemedStyleSheet(
        this, QStringLiteral("QWidget#documentView, QScrollArea#scrollView { background: transparent; }"
                             "QLabel { color: @HeadingText; font-size: 13px; }"
                             "QLabel#rowTitle { font-weight: bold; }"
                             "QLabel#rowDetail { color: @SecondaryText; font-size: 11px; }"
                             "QWidget#viewAutoConnect, QWidget#viewConnectionProtocol, QWidget#viewTrackerBlocker,"
                             " QWidget#viewKillSwitch { background: @CardBackground; border-radius: 8px; }"
                             "QPushButton#btnConnectionProtocol, QPushButton#btnChangeLocation { border: none;"
                             " color: @ThemeColor; background: transparent; font-size: 13px; }"));

    // clicked and activated fire on user action, not on setChecked() or setCurrentIndex(), so
    // redrawing from the store does not come back here as a new choice.
    connect(btnAutoConnect_, &QPushButton::clicked, this, &VPNSettingsViewController::onAutoConnect);
    connect(autoConnectDropDown_, &QComboBox::activated, this, &VPNSettingsViewController::locationSelectionChanged);
    connect(change, &QPushButton::clicked, this, &VPNSettingsViewController::changeLocation);
    connect(protocolLink, &QPushButton::clicked, this, &VPNSettingsViewController::openProtocolsettings);
    connect(btnkillSwitch_, &QPushButton::clicked, this, &VPNSettingsViewController::onKillSwitch);

    auto &center = platform::NotificationCenter::defaultCenter();
    QPointer<VPNSettingsViewController> self(this);
    // Posters may be on any thread; the pane changes on the GUI thread.
    dismissToken_ = center.addObserver(QString::fromLatin1(notifications::kDismissSettingsLocation),
                                       [self](const platform::Notification &n) {
                                           // Queued on qApp, not on the pane, because the pane may
                                           // already be gone when a notification is posted. The
                                           // pointer is tested inside the queued call, on the GUI
                                           // thread where the pane is destroyed. Even a post from
                                           // the GUI thread takes effect only after control
                                           // returns to the event loop.
                                           QMetaObject::invokeMethod(
                                               qApp,
                                               [self, n] {
                                                   if (self) self->closeSettingsLocation(n);
                                               },
                                               Qt::QueuedConnection);
                                       });
    clearedToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesCleared),
                                       [self](const platform::Notification &) {
                                           QMetaObject::invokeMethod(
                                               qApp,
                                               [self] {
                                                   if (self) self->preferencesCleared();
                                               },
                                               Qt::QueuedConnection);
                                       });
    reload();
}

VPNSettingsViewController::~VPNSettingsViewController() = default;

void VPNSettingsViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimized window is
    // restored. Skipping it keeps the scroll position.
    if (!event->spontaneous()) reload();
}

bool VPNSettingsViewController::eventFilter(QObject *watched, QEvent *event) {
    // With the vertical scroll bar off, the minimum height must follow the document's size hint,
    // or rows could be cut. The event still goes on to normal handling below.
    if (watched == scrollView_->widget() && event->type() == QEvent::LayoutRequest)
        scrollView_->setMinimumHeight(scrollView_->widget()->sizeHint().height());
    // The option row does nothing while the location panel is open.
    if (watched == autoConnectDropDown_ && isSettingsLocationOpen() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Redraws without writing. The flag code repeats setAutoConnectLocation() because calling that
// would store the value just read.
void VPNSettingsViewController::reload() {
    scrollToTop();
    renderToggle(btnAutoConnect_, lblAutoConnectStatus_, preference_->reconnectOnLaunch());
    const auto server = autoConnectLocation();
    flagName_ = server ? server->code().toLower() : QString::fromLatin1(ui::Images::kFlagFallback);
    autoConnectLocationFlag_->setPixmap(server ? ui::Images::flag(server->code(), kFlagSize, devicePixelRatioF())
                                               : ui::Images::pixmap(flagName_, kFlagSize, devicePixelRatioF()));
    autoConnectLocationName_->setText(server ? ui::transformers::shownName(*server) : QString());
    // The row height follows the stored option, while the drop-down is refilled separately; both
    // read autoConnectVia(), so they agree.
    animateRowHeight(preference_->autoConnectVia());
    fillDropDown();
    // Read through preference_, whereas setKillSwitchEnabled() writes through
    // advancePreferencesModel_. A caller passing its own objects needs both to reach the same
    // stored values, or the pane shows a stale state.
    renderToggle(btnkillSwitch_, lblKillSwitchStatus_, preference_->enableIKS());
}

void VPNSettingsViewController::scrollToTop() {
    scrollView_->verticalScrollBar()->setValue(0);
}

inventory::ServerPtr VPNSettingsViewController::autoConnectLocation() const {
    return preference_->autoConnectServer();
}

// A null server shows the fallback flag and an empty name, and null is passed on to the store. The
// chosen auto-connect option is not touched.
void VPNSettingsViewController::setAutoConnectLocation(const inventory::ServerPtr &server) {
    flagName_ = server ? server->code().toLower() : QString::fromLatin1(ui::Images::kFlagFallback);
    autoConnectLocationFlag_->setPixmap(server ? ui::Images::flag(server->code(), kFlagSize, devicePixelRatioF())
                                               : ui::Images::pixmap(flagName_, kFlagSize, devicePixelRatioF()));
    autoConnectLocationName_->setText(server ? ui::transformers::shownName(*server) : QString());
    preference_->setAutoConnectServer(server);
}

void VPNSettingsViewController::renderToggle(PaneToggle *toggle, QLabel *status, bool on) {
    toggle->render(on);
    status->setText(localized(on ? "vpnsettings.toggle.on" : "vpnsettings.toggle.off"));
}

void VPNSettingsViewController::setAutoConnectEnabled(bool on) {
    renderToggle(btnAutoConnect_, lblAutoConnectStatus_, on);
    preference_->setReconnectOnLaunch(on);
}

// Changes the display and the preference without going through killSwitch_. A user's click takes
// onKillSwitch() instead, which involves the helper.
void VPNSettingsViewController::setKillSwitchEnabled(bool on) {
    renderToggle(btnkillSwitch_, lblKillSwitchStatus_, on);
    advancePreferencesModel_->preservedPreferences()->setEnableIKS(on);
}

void VPNSettingsViewController::animateRowHeight(AutoConnectVia option) {
    const bool on = preference_->reconnectOnLaunch();
    const bool specific = isSpecificLocation(option);
    // Off gives 55 whatever the option is. When on, a specific location gives 131 and the other
    // options 113.
    autoConnectHeight_ = !on ? kRowClosed : specific ? kRowWithLocation : kRowOpen;
    // Visibility changes at once and only the height is animated, so the rows being revealed are
    // already laid out as the space opens.
    autoConnectOptions_->setVisible(on);
    autoConnectLocationRow_->setVisible(on && specific);
    // Qt lets a minimum height win over a smaller maximum, so it is cleared for the row to be able
    // to shrink.
    viewAutoConnect_->setMinimumHeight(0);
    auto *animation = new QPropertyAnimation(viewAutoConnect_, "maximumHeight", viewAutoConnect_);
    animation->setDuration(kAnimationMs);
    // Starts from the height really on screen when the maximum is larger, avoiding a pause while
    // the maximum falls unseen. Switching off from an open row runs from min(113, 113) = 113 down
    // to 55.
    animation->setStartValue(std::min(viewAutoConnect_->maximumHeight(), std::max(viewAutoConnect_->height(), 0)));
    animation->setEndValue(autoConnectHeight_);
    // The animation deletes itself when done. Starting a second one on the same property makes Qt
    // stop the first, so quick clicks do not leave two competing.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void VPNSettingsViewController::fillDropDown() {
    // Clearing first keeps repeated reloads from adding the items again. Each item carries its
    // position in kOptions as data, and a title that is not found selects item 0.
    autoConnectDropDown_->clear();
    for (int tag = 0; tag < int(std::size(kOptions)); ++tag)
        autoConnectDropDown_->addItem(foundation::title(kOptions[tag]), tag);
    // AutoSelect and Recommended share the first item's title.
    autoConnectDropDown_->setCurrentIndex(
        std::max(0, autoConnectDropDown_->findText(foundation::title(preference_->autoConnectVia()))));
}

void VPNSettingsViewController::onAutoConnect() {
    // The click has already flipped the button, so refusing the change means drawing the stored
    // value again.
    if (isSettingsLocationOpen()) {
        renderToggle(btnAutoConnect_, lblAutoConnectStatus_, preference_->reconnectOnLaunch());
        return;
    }
    // The new value is the opposite of the stored one, not the button's state. It must be stored
    // before animateRowHeight(), which reads it back to decide between closed and open.
    setAutoConnectEnabled(!preference_->reconnectOnLaunch());
    animateRowHeight(preference_->autoConnectVia());
}

void VPNSettingsViewController::onLocationDropDown() {
    if (isSettingsLocationOpen()) return;
    autoConnectDropDown_->showPopup();
}

void VPNSettingsViewController::locationSelectionChanged(int index) {
    // Rejects -1, which a combo box uses for no selection, as well as positions past the end.
    if (index < 0 || index >= autoConnectDropDown_->count()) return;
    const int tag = autoConnectDropDown_->itemData(index).toInt();
    // The option comes from the item's title, while the tag is kept just for selecting the item
    // again below. Picking the third item gives tag 2.
    const AutoConnectVia option = foundation::autoConnectViaFromTitle(autoConnectDropDown_->itemText(index));
    preference_->setAutoConnectVia(option);
    // Keeps the location row from opening empty: the default is stored only if no location was
    // chosen before, so an earlier choice survives switching between options.
    if (isSpecificLocation(option) && !autoConnectLocation()) setAutoConnectLocation(defaultLocation());
    animateRowHeight(option);
    QPointer<VPNSettingsViewController> self(this);
    // Runs after the current signal handling has finished. The item is looked up by tag, which
    // stays the same if the list is refilled in between, and updateGeometry() tells the
    // surrounding layout that the pane's size needs may have changed.
    QMetaObject::invokeMethod(
        this,
        [self, tag] {
            if (!self) return;
            const int at = self->autoConnectDropDown_->findData(tag);
            if (at >= 0) self->autoConnectDropDown_->setCurrentIndex(at);
            self->updateGeometry();
        },
        Qt::QueuedConnection);
}

void VPNSettingsViewController::changeLocation() {
    // Does nothing if the environment has no chooser. The pick comes back later through the
    // delegate, so nothing is stored here.
    if (env_.presentLocationChooser) env_.presentLocationChooser(this, std::make_shared<ChooserDelegate>(this));
}

void VPNSettingsViewController::selectionDidChangedWithServer(const inventory::ServerPtr &server) {
    setAutoConnectLocation(server);
}

void VPNSettingsViewController::closeSettingsLocation(const platform::Notification &notification) {
    const QVariant value = notification.userInfo.value(QStringLiteral("server"));
    // A notification without a usable server entry is ignored. So is a null server on the next
    // line, unlike in selectionDidChangedWithServer(), so closing without a pick keeps the stored
    // location.
    if (!value.canConvert<inventory::ServerPtr>()) return;
    if (const auto server = value.value<inventory::ServerPtr>()) setAutoConnectLocation(server);
}

void VPNSettingsViewController::openProtocolsettings() {
    if (isSettingsLocationOpen()) return;
    // The pane does not open the panel itself; it posts a request for an observer to act on.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kOpenProtocols));
}

void VPNSettingsViewController::onKillSwitch() {
    const bool wanted = btnkillSwitch_->isChecked(); // the click has flipped it
    // When no change is possible, the switch returns to the stored state before the alert appears,
    // undoing the flip made by the click.
    if (!killSwitch_.canChange()) {
        renderToggle(btnkillSwitch_, lblKillSwitchStatus_, killSwitch_.storedOn());
        ui::Alert(env_.alerts).showKillSwitchCannotChange(window());
        return;
    }
    // Shown at once; stored by the control once the helper has answered.
    renderToggle(btnkillSwitch_, lblKillSwitchStatus_, wanted);
    QPointer<VPNSettingsViewController> self(this);
    if (wanted) {
        // The presenter is captured by value so that a failure can still be reported after the
        // pane is gone; in that case just the redraw is skipped.
        auto alerts = env_.alerts;
        // outcome.on decides the final position, whatever was asked for. An outcome that is off
        // but carries no error turns the switch back without an alert.
        killSwitch_.turnOn([self, alerts](KillSwitchControl::TurnOnOutcome outcome) {
            if (self) self->renderToggle(self->btnkillSwitch_, self->lblKillSwitchStatus_, outcome.on);
            // The switch went back off: the user learns why.
            if (!outcome.on && outcome.error)
                ui::Alert(alerts).showError(localized("alert.title.error"),
                                            localized("settings.killswitch.not.on.alert.message")
                                                .arg(outcome.error->message));
        });
        return;
    }
    auto alerts = env_.alerts;
    killSwitch_.turnOff([self, alerts](KillSwitchControl::TurnOffOutcome outcome) {
        if (self) self->renderToggle(self->btnkillSwitch_, self->lblKillSwitchStatus_, outcome.on);
        // Still on after a request to turn off means failure, so it is reported with a fixed
        // message, without needing an error object.
        if (outcome.on)
            ui::Alert(alerts).showError(localized("alert.title.error"),
                                        localized("settings.killswitch.not.off.alert.message"));
    });
}

void VPNSettingsViewController::preferencesCleared() {
    // Each of the three is stored explicitly, as it reads now (after a clear: off).
    auto preserved = advancePreferencesModel_->preservedPreferences();
    // Writing a value back to itself is deliberate: after a clear the getter answers with its
    // default, and this turns that default into a stored entry.
    preserved->setEnablePing(preserved->enablePing());
    preserved->setEnablePersonaliseServer(preserved->enablePersonaliseServer());
    preserved->setEnableIKS(preserved->enableIKS());
    // Shown beside the pane that cleared them: the rows say what is stored now.
    reload();
}

} // namespace vorlan::settings

/*
 * Builds the app settings pane and keeps it in step with the stored preferences. The constructor
 * lays out the rows and wires the controls to actions; an action writes to the stores in model_ or
 * calls a function of env_, each checked for being set before the call, and redraws what it
 * changed. viewWillAppear reloads the theme and the switches from the stores when the pane is
 * shown again. Clearing is only asked for here: the reset runs once the kPreferencesCleared
 * notification arrives, on the application's thread.
 */
#include "app/settings/AppSettingsViewController.h"

#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/PaneRows.h"
#include "app/settings/PreferencesWindow.h"
#include "app/ui/Alert.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/PopupManager.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorlan::settings {

using foundation::localized;
using Appearance = foundation::AppPreferences::Appearance;

namespace {

// firstViewHeight_ takes one of these two values, and togglePreferencesView shows the theme menu
// only for the open one.
constexpr int kClosedHeight = 55, kOpenHeight = 95;

// An unknown tag falls through to system, so 7 gives the same result as 0.
Appearance appearanceForTag(int tag) {
    return tag == AppSettingsViewController::Dark    ? Appearance::dark
           : tag == AppSettingsViewController::Light ? Appearance::light
                                                     : Appearance::system;
}

// Inverse of appearanceForTag for the three known looks. A new look has to be added to both, or it
// would read back as the desktop's.
int tagForAppearance(Appearance appearance) {
    return appearance == Appearance::dark    ? AppSettingsViewController::Dark
           : appearance == Appearance::light ? AppSettingsViewController::Light
                                             : AppSettingsViewController::SystemDefault;
}

QPushButton *linkButton(QWidget *parent, const char *name, const QString &text) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("link", true);
    return button;
}

} // namespace

// Builds the widgets first, then registers the observers, and ends with viewWillAppear. That call
// uses the drop-down, the labels, the switches and both stores, so it must stay behind all of
// them.
AppSettingsViewController::AppSettingsViewController(GeneralModel model, SettingsEnvironment environment,
                                                     QWidget *parent)
    : QWidget(parent), model_(std::move(model)), env_(std::move(environment)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    // A model handed in without stores gets fresh ones, since the rest of the class dereferences
    // both pointers without a check.
    if (!model_.preference) model_.preference = std::make_shared<foundation::PreservedPreferences>();
    if (!model_.appPreferences) model_.appPreferences = std::make_shared<foundation::AppPreferences>();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scrollView = new QScrollArea(this);
    scrollView->setObjectName(QStringLiteral("scrollView"));
    scrollView->setWidgetResizable(true);
    scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scrollView);
    auto *content = new QWidget(scrollView);
    scrollView->setWidget(content);
    rows::fitToContent(scrollView);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);

    // The look: a header that opens the theme menu below it.
    auto *appearance = new QWidget(content);
    appearance->setObjectName(QStringLiteral("viewAppearance"));
    appearance->setProperty("settingsRow", true);
    auto *appearanceColumn = new QVBoxLayout(appearance);
    appearanceColumn->setContentsMargins(0, 0, 0, 0);
    appearanceColumn->setSpacing(0);
    lblSelectedTheme_ = new QLabel;
    lblSelectedTheme_->setObjectName(QStringLiteral("lblSelectedTheme"));
    imgAppearanceArrow_ = new QPushButton;
    imgAppearanceArrow_->setObjectName(QStringLiteral("imgAppearanceArrow"));
    imgAppearanceArrow_->setFlat(true);
    imgAppearanceArrow_->setIconSize(QSize(14, 14));
    connect(imgAppearanceArrow_, &QPushButton::clicked, this,
            &AppSettingsViewController::togglePreferencesView);
    auto *header = rows::makeRow(appearance, "appearanceHeader", localized("app.settings.appearance"),
                                 imgAppearanceArrow_, lblSelectedTheme_);
    // The surrounding viewAppearance box already carries settingsRow, so the header inside it
    // gives the property up.
    header->setProperty("settingsRow", false);
    appearanceColumn->addWidget(header);
    themeRow_ = new QWidget(appearance);
    themeRow_->setObjectName(QStringLiteral("themeRow"));
    auto *themeLayout = new QHBoxLayout(themeRow_);
    themeLayout->setContentsMargins(12, 0, 12, 8);
    themeDropDown_ = new QComboBox(themeRow_);
    themeDropDown_->setObjectName(QStringLiteral("themeDropDown"));
    // Items are added in tag order, so index and tag are the same number: 0 system, 1 dark, 2
    // light. applyTheme uses the tag as an index and the reset relies on 0 being system, so a new
    // entry must keep that order.
    themeDropDown_->addItem(foundation::AppPreferences::title(Appearance::system), int(SystemDefault));
    themeDropDown_->addItem(foundation::AppPreferences::title(Appearance::dark), int(Dark));
    themeDropDown_->addItem(foundation::AppPreferences::title(Appearance::light), int(Light));
    // activated fires on a choice by the user, not on setCurrentIndex, so applyTheme and
    // viewWillAppear can move the selection without storing it again.
    connect(themeDropDown_, &QComboBox::activated, this,
            [this](int index) { dropdownSelectionChanged(themeDropDown_->itemData(index).toInt()); });
    themeLayout->addWidget(new QLabel(localized("app.settings.theme"), themeRow_), 1);
    themeLayout->addWidget(themeDropDown_);
    appearanceColumn->addWidget(themeRow_);
    column->addWidget(appearance);

    // Makes one switch row and fills the two members passed by reference. The button must be
    // assigned before the connect, because the click handler copies the pointer at that moment;
    // the handler outlives this call and can't rely on the reference.
    auto addSwitchRow = [&](QPushButton *&button, QLabel *&status, const char *buttonName,
                            const char *rowName, const char *key,
                            void (AppSettingsViewController::*action)(int)) {
        button = rows::makeSwitch(content, buttonName);
        status = new QLabel;
        // clicked comes from a press and not from setting the checked state in code, so redrawing
        // a switch doesn't start its action again.
        connect(button, &QPushButton::clicked, this,
                [this, button, action] { (this->*action)(rows::state(button)); });
        column->addWidget(rows::makeRow(content, rowName, localized(key), button, status));
    };
    addSwitchRow(btnLaunchOnStartUp_, lblStartOnLaunchStatus_, "btnLaunchOnStartUp", "viewLaunchApp",
                 "general.launch.at.login", &AppSettingsViewController::launchOnStartup);
    lblStartOnLaunchStatus_->setObjectName(QStringLiteral("lblStartOnLaunchStatus"));
    addSwitchRow(btnShowNotification_, lblShowNotificationStatus_, "btnShowNotification", "viewNotification",
                 "general.show.notifications", &AppSettingsViewController::showNotificationAction);
    lblShowNotificationStatus_->setObjectName(QStringLiteral("lblShowNotificationStatus"));
    addSwitchRow(btnAutoUpdate_, lblAutoUpdateStatus_, "btnAutoUpdate", "viewUpdateAutomatically",
                 "general.auto.update", &AppSettingsViewController::autoUpdateAction);
    lblAutoUpdateStatus_->setObjectName(QStringLiteral("lblAutoUpdateStatus"));

    auto *languages = linkButton(content, "btnOpenLanguages", localized("app.settings.language.open"));
    connect(languages, &QPushButton::clicked, this, &AppSettingsViewController::openLanguages);
    column->addWidget(rows::makeRow(content, "viewLanguage", localized("general.language"), languages));

    auto *clear = new QPushButton(localized("general.clear.preferences"), content);
    clear->setObjectName(QStringLiteral("btnClearPreferences"));
    clear->setProperty("action", true);
    connect(clear, &QPushButton::clicked, this, &AppSettingsViewController::onClearPreferences);
    column->addWidget(
        rows::makeRow(content, "viewClearPreferences", localized("general.clear.preferences.title"), clear));

    // The version row; the downloading part shows only while a download runs.
    auto *versionControls = new QWidget(content);
    auto *versionLayout = new QHBoxLayout(versionControls);
    versionLayout->setContentsMargins(0, 0, 0, 0);
    viewDownloading_ = new QWidget(versionControls);
    viewDownloading_->setObjectName(QStringLiteral("viewDownloading"));
    auto *downloadingLayout = new QHBoxLayout(viewDownloading_);
    downloadingLayout->setContentsMargins(0, 0, 0, 0);
    auto *cancel =
        linkButton(viewDownloading_, "btnCancelDownload", localized("app.settings.version.cancel"));
    connect(cancel, &QPushButton::clicked, this, &AppSettingsViewController::cancelClicked);
    downloadingLayout->addWidget(cancel);
    // Hidden explicitly, because Qt would otherwise show it along with its parent when the pane
    // appears.
    viewDownloading_->hide();
    auto *check = linkButton(versionControls, "btnCheckForUpdate", localized("app.settings.version.check"));
    connect(check, &QPushButton::clicked, this, &AppSettingsViewController::startDownload);
    versionLayout->addWidget(viewDownloading_);
    versionLayout->addWidget(check);
    // A version that can't be read leaves the text of the row empty.
    const auto version = foundation::BundleConfig::main().versionAndBuild();
    column->addWidget(rows::makeRow(content, "viewAppVersion", localized("app.settings.version"),
                                    versionControls, nullptr, version.ok() ? version.value() : QString()));
    column->addStretch(1);

    ui::setThemedStyleSheet(this, rows::paneStyleSheet());
    // The icon isn't part of the style sheet, so it is fetched again at each theme change, for
    // whichever arrow is current by then.
    ui::onThemeChange(this,
                      [this] { imgAppearanceArrow_->setIcon(ui::Images::icon(appearanceArrowImage_)); });

    imgAppearanceArrow_->setIcon(ui::Images::icon(appearanceArrowImage_));
    const int stored = storedThemeTag();
    const int index = themeDropDown_->findData(stored);
    themeDropDown_->setCurrentIndex(index < 0 ? 0 : index);

    auto &center = platform::NotificationCenter::defaultCenter();
    // The observers hold a QPointer because their work is handed to qApp's thread and may be
    // queued; the pane can be gone by the time it runs. That is why self is tested inside the
    // inner function and not before it.
    QPointer<AppSettingsViewController> self(this);
    clearedToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesCleared),
                                       [self](const platform::Notification &) {
                                           QMetaObject::invokeMethod(qApp, [self] {
                                               if (self) self->resetAfterPreferencesCleared();
                                           });
                                       });
    reachabilityToken_ = center.addObserver(QStringLiteral("NetworkReachabilityChangedNotification"),
                                            [self](const platform::Notification &n) {
                                                // A notification without a map is ignored. The map
                                                // is copied because the pointer leads into the
                                                // notification, which may be gone before a queued
                                                // call runs.
                                                const auto *info = n.objectAs<QVariantMap>();
                                                if (!info) return;
                                                const QVariantMap copy = *info;
                                                QMetaObject::invokeMethod(qApp, [self, copy] {
                                                    if (self) self->networkReachablityChanged(copy);
                                                });
                                            });
    viewWillAppear();
}

AppSettingsViewController::~AppSettingsViewController() = default;

void AppSettingsViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored; only a show made by the application reloads the values.
    if (!event->spontaneous()) viewWillAppear();
}

// The stores may have changed while the pane was hidden, so the values are read again. The label
// comes after the drop-down because selectedThemeTitle returns the text of the current item: with
// dark stored, index 1 is selected first and its text is then shown. A tag the menu lacks gives -1
// and falls back to the first item.
void AppSettingsViewController::viewWillAppear() {
    const int tag = storedThemeTag();
    const int index = themeDropDown_->findData(tag);
    themeDropDown_->setCurrentIndex(index < 0 ? 0 : index);
    lblSelectedTheme_->setText(selectedThemeTitle());
    rows::showSwitch(btnLaunchOnStartUp_, model_.preference->launchOnStartUp(), lblStartOnLaunchStatus_);
    rows::showSwitch(btnShowNotification_, model_.preference->allowVPNNotifications(),
                     lblShowNotificationStatus_);
    rows::showSwitch(btnAutoUpdate_, model_.preference->automaticallyCheckForUpdate(), lblAutoUpdateStatus_);
}

int AppSettingsViewController::storedThemeTag() const {
    return tagForAppearance(model_.appPreferences->appearance());
}

QString AppSettingsViewController::selectedThemeTitle() const {
    return themeDropDown_->currentText();
}

bool AppSettingsViewController::autoUpdate() const {
    return model_.preference->automaticallyCheckForUpdate();
}

void AppSettingsViewController::setAutoUpdate(bool on) {
    model_.preference->setAutomaticallyCheckForUpdate(on);
}

bool AppSettingsViewController::showNotifications() const {
    return model_.preference->allowVPNNotifications();
}

void AppSettingsViewController::setShowNotifications(bool on) {
    model_.preference->setAllowVPNNotifications(on);
}

// Reading also redraws the switch and its status label with the value returned, so the widgets
// must exist before the first read.
bool AppSettingsViewController::startOnLaunch() const {
    const bool on = model_.preference->launchOnStartUp();
    rows::showSwitch(btnLaunchOnStartUp_, on, lblStartOnLaunchStatus_);
    return on;
}

void AppSettingsViewController::setStartOnLaunch(bool on) {
    model_.preference->setLaunchOnStartUp(on);
    rows::showSwitch(btnLaunchOnStartUp_, on, lblStartOnLaunchStatus_);
}

// isAppearanceOpened_ is read before it flips, so it says what this press should do, not what is
// showing. It starts false with the box open: the first press gives 55, the down arrow and a
// hidden menu, then sets it to true; the second gives 95, the up arrow and the menu again.
void AppSettingsViewController::togglePreferencesView() {
    // Opened: the taller box with the menu and the arrow pointing up.
    firstViewHeight_ = isAppearanceOpened_ ? kOpenHeight : kClosedHeight;
    appearanceArrowImage_ =
        isAppearanceOpened_ ? QStringLiteral("arrow_detail_up") : QStringLiteral("arrow_detail_down");
    themeRow_->setVisible(firstViewHeight_ == kOpenHeight);
    imgAppearanceArrow_->setIcon(ui::Images::icon(appearanceArrowImage_));
    isAppearanceOpened_ = !isAppearanceOpened_;
}

// Stores the look, then applies it. Choosing the item with tag 2 stores light, passes light to the
// environment and puts that item's text in the label.
void AppSettingsViewController::dropdownSelectionChanged(int tag) {
    model_.appPreferences->setAppearance(appearanceForTag(tag));
    applyTheme(tag);
}

// A tag outside 0 to 2 changes nothing here: findData returns -1 and the range check ends the
// method before the look or the label is touched. The check also matters for itemText, which takes
// the tag as an index.
void AppSettingsViewController::applyTheme(int tag) {
    const int index = themeDropDown_->findData(tag);
    if (index >= 0) themeDropDown_->setCurrentIndex(index);
    if (tag < SystemDefault || tag > Light) return;
    if (env_.applyAppearance) env_.applyAppearance(appearanceForTag(tag));
    lblSelectedTheme_->setText(themeDropDown_->itemText(tag));
}

void AppSettingsViewController::showPreferenceNotChanged() {
    ui::Alert(presenterOf(env_))
        .showError(localized("alert.title.error"),
                   localized("settings.preference-not-changed.alert.message"));
}

// The login item is changed first and the preference stored only if that worked, so the two stay
// in agreement. On failure the press has already flipped the button, so the switch is drawn again
// from the stored value before the alert. An environment without setLaunchAtLogin takes the same
// path through the error built here.
void AppSettingsViewController::launchOnStartup(int state) {
    const bool enable = state == 1;
    const Status status = env_.setLaunchAtLogin
                              ? env_.setLaunchAtLogin(enable)
                              : Status(Error{QStringLiteral("LoginItem"), 0, QStringLiteral("unbound")});
    if (!status) {
        rows::showSwitch(btnLaunchOnStartUp_, model_.preference->launchOnStartUp(), lblStartOnLaunchStatus_);
        showPreferenceNotChanged();
        return;
    }
    setStartOnLaunch(enable);
}

// Any state but 1 counts as off here, whereas autoUpdateAction ignores everything except 0 and 1.
void AppSettingsViewController::showNotificationAction(int state) {
    setShowNotifications(state == 1);
    rows::showSwitch(btnShowNotification_, state == 1, lblShowNotificationStatus_);
}

void AppSettingsViewController::autoUpdateAction(int state) {
    if (state != 0 && state != 1) return;
    setAutoUpdate(state == 1);
    rows::showSwitch(btnAutoUpdate_, state == 1, lblAutoUpdateStatus_);
}

// Only posts the notification; the pane itself holds no reference to the languages panel.
void AppSettingsViewController::openLanguages() {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kOpenLanguages));
}

// Nothing is cleared here. A status from 2 to 5 brings up the popup for a busy connection; with
// any other status, or with no vpnStatus function (taken as 0), the clearing popup is handed the
// preference store.
void AppSettingsViewController::onClearPreferences() {
    const int status = env_.vpnStatus ? env_.vpnStatus() : 0;
    if (isBusyVPNStatus(status)) {
        ui::PopupManager::shared().showClearPreferencesConnected();
        return;
    }
    ui::PopupManager::shared().showClearPreferences(model_.preference);
}

void AppSettingsViewController::startDownload() {
    if (env_.checkForUpdateManually) env_.checkForUpdateManually();
}

void AppSettingsViewController::cancelClicked() {
    viewDownloading_->hide();
    cancelDownload();
}

// Shared by the cancel button and the loss of the network. With requestId_ empty, a second
// unreachable notice returns early and the alert isn't repeated.
void AppSettingsViewController::cancelDownload() {
    model_.preference->setIsInstallNow(false);
    requestId_.reset();
}

// Acts only on a real bool that is false: a missing key or another type, such as the integer 0, is
// ignored.
void AppSettingsViewController::networkReachablityChanged(const QVariantMap &info) {
    const QVariant reachable = info.value(QStringLiteral("reachable"));
    if (reachable.typeId() != QMetaType::Bool || reachable.toBool()) return;
    // Only a download of the pane's own is interrupted here; the update
    // screen reports (and cancels) its own, so the user hears it once.
    if (!requestId_) return;
    cancelDownload();
    ui::Alert(presenterOf(env_)).showInfo(localized("no.internet"), localized("download.interrupted"));
}

// Sets the stores, the system side and the widgets one by one, as the widgets don't follow the
// stores by themselves. The outcome of the autostart call decides the first switch: if it fails or
// the function is unset, false is stored and the switch shows off, although the reset asked for
// on.
void AppSettingsViewController::resetAfterPreferencesCleared() {
    // What is stored matches the autostart entry: the reset writes it too.
    const bool entry = env_.setLaunchAtLogin && env_.setLaunchAtLogin(true).ok();
    model_.preference->setLaunchOnStartUp(entry);
    model_.preference->setAutomaticallyCheckForUpdate(true);
    rows::showSwitch(btnLaunchOnStartUp_, entry, lblStartOnLaunchStatus_);
    rows::showSwitch(btnAutoUpdate_, true, lblAutoUpdateStatus_);
    model_.preference->setReconnectOnLaunch(false);
    // Writes back what the getter gives after the clear, so this setting keeps the store's own
    // value where the others are given a fixed one.
    setShowNotifications(showNotifications());
    rows::showSwitch(btnShowNotification_, showNotifications(), lblShowNotificationStatus_);
    model_.appPreferences->defaults()->setBool(
        QString::fromLatin1(foundation::AppPreferenceKeys::kHideFromDock), false);
    if (env_.applyHideFromDock) env_.applyHideFromDock(false);
    model_.preference->setAutomaticProtocol(true);
    if (env_.applyAppearance) env_.applyAppearance(Appearance::system);
    // Setting the index from code doesn't emit activated, so the look has to be applied and stored
    // separately, by the lines around this.
    themeDropDown_->setCurrentIndex(0);
    lblSelectedTheme_->setText(themeDropDown_->itemText(0));
    model_.appPreferences->setAppearance(Appearance::system);
}

} // namespace vorlan::settings

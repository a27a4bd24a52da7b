/*
 * Builds the scrolling pane of general settings and keeps its switches, drop-downs and labels in
 * step with the stored preferences. The constructor makes the widgets, subscribes to the
 * cleared-preferences notification and then reads the stored values into the controls through
 * viewWillAppear, which runs again when the pane is shown. A click passes the switch state, where
 * 1 is on, to a handler that goes on to a setter writing the preference. Effects outside the pane,
 * such as the autostart entry, the sleep lock and the task bar, go through environment functions
 * that may be unbound and are tested before each call.
 */
#include "app/settings/GeneralViewController.h"

#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/LanguagesViewController.h"
#include "app/settings/PaneRows.h"
#include "app/ui/Alert.h"
#include "app/ui/Palette.h"
#include "app/ui/ValueTransformers.h"

#include <QApplication>
#include <QComboBox>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorlan::settings {

using foundation::AutoConnectVia;
using foundation::localized;
using Appearance = foundation::AppPreferences::Appearance;

namespace {

// Shown as a value on its own ("Język: Polski"), so it starts upper-case.
QString shownLanguageName(const std::optional<QString> &name) {
    // A missing name becomes an empty string, so the label is left blank instead of showing a
    // wrong language.
    QString text = name.value_or(QString());
    // The emptiness test guards the index: text[0] is not valid on an empty string. "polski"
    // becomes "Polski"; the remaining letters keep their case.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// Base colour of both auto-connect labels. restyleAutoConnectBox replaces its alpha to show a row
// as active (1.0) or faded (0.3).
const QColor kAutoConnectColour = QColor::fromRgbF(0.263f, 0.133f, 0.375f, 1.0f);

// The colour comes in by value, so the shared constant keeps its own alpha.
QColor withAlpha(QColor colour, float alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Hands the chooser's pick to the pane while the pane exists.
class LocationPick : public SettingsLocationSelectionDelegate {
public:
    // The chooser is a child of the window, not of the pane, so it can still be open when the pane
    // is destroyed. The weak pointer below turns null then, and a late pick is dropped.
    explicit LocationPick(GeneralViewController *pane) : pane_(pane) {}
    void selectionDidChangedWithServer(const inventory::ServerPtr &server) override {
        if (pane_) pane_->selectionDidChangedWithServer(server);
    }

private:
    QPointer<GeneralViewController> pane_;
};

// The server stored when the Location option is selected and no server has been picked yet, so
// that the location row has a name to show. Each call makes a new object.
inventory::ServerPtr defaultAutoConnectServer() {
    auto server = inventory::Server::make(QStringLiteral("US"), inventory::ServerType::Country,
                                          QStringLiteral("US"), QStringLiteral("United States"));
    server->setLatency(inventory::Server::kNoLatency);
    server->setPriority(0);
    return server;
}

} // namespace

GeneralViewController::GeneralViewController(GeneralModel model, SettingsEnvironment environment,
                                             QWidget *parent)
    : QWidget(parent), model_(std::move(model)), env_(std::move(environment)),
      colorAutoConnectOptionLabel_(kAutoConnectColour), colorAutoConnectLocationLabel_(kAutoConnectColour) {
    setObjectName(QString::fromLatin1(kIdentifier));
    // The methods below dereference both preference stores without a test, so missing ones are
    // created here. The event tracker gets no such default, which is why it is tested before use.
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
    content->setObjectName(QStringLiteral("FlipView"));
    scrollView->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);

    auto *title = new QLabel(localized("general.title"), content);
    title->setObjectName(QStringLiteral("lblTitle"));
    column->addWidget(title);

    // Makes one switch, stores it in the given member, wires its click to the given action and
    // adds the labelled row to the column. Rows appear in the order of these calls, so moving a
    // call moves its row.
    auto addSwitchRow = [&](QPushButton *&button, const char *buttonName, const char *rowName,
                            const char *key, void (GeneralViewController::*action)(int)) {
        button = rows::makeSwitch(content, buttonName);
        // The inner lambda copies the pointer out of the member, so the switch has to be assigned
        // before this connect. The action gets the state as it is after the click.
        connect(button, &QPushButton::clicked, this,
                [this, button, action] { (this->*action)(rows::state(button)); });
        column->addWidget(rows::makeRow(content, rowName, localized(key), button));
    };
    addSwitchRow(btnLaunchStartUp_, "btn_launchStartUp", "viewLaunchApp", "general.launch.at.login",
                 &GeneralViewController::launchOnStartup);

    // The auto-connect box: the switch, the option drop-down, the location row.
    autoConnectBox_ = new QWidget(content);
    autoConnectBox_->setObjectName(QStringLiteral("autoConnectBox"));
    autoConnectBox_->setProperty("settingsRow", true);
    auto *box = new QVBoxLayout(autoConnectBox_);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // Built by hand instead of with addSwitchRow because its row belongs in the auto-connect box,
    // not directly in the column.
    btnAutoConnect_ = rows::makeSwitch(autoConnectBox_, "btn_autoConnect");
    connect(btnAutoConnect_, &QPushButton::clicked, this,
            [this] { autoConnectOnLaunchValueChanged(rows::state(btnAutoConnect_)); });
    auto *switchRow = rows::makeRow(autoConnectBox_, "viewAutoConnect",
                                    localized("general.autoconnect.launch"), btnAutoConnect_);
    // The surrounding box already carries this property for the whole group, so the row inside it
    // gives it up.
    switchRow->setProperty("settingsRow", false);
    box->addWidget(switchRow);
    automaticLocationStackView_ = new QWidget(autoConnectBox_);
    automaticLocationStackView_->setObjectName(QStringLiteral("automaticLocationStackView"));
    auto *optionRow = new QHBoxLayout(automaticLocationStackView_);
    optionRow->setContentsMargins(12, 0, 12, 8);
    lblAutoConnectOption_ = new QLabel(localized("general.autoconnect.option"), automaticLocationStackView_);
    lblAutoConnectOption_->setObjectName(QStringLiteral("lblAutoConnectOption"));
    protocolPopup_ = new QComboBox(automaticLocationStackView_);
    protocolPopup_->setObjectName(QStringLiteral("protocolPopup"));
    // Recommended and AutoSelect share one title: it is offered once.
    for (AutoConnectVia via :
         {AutoConnectVia::AutoSelect, AutoConnectVia::LastConnected, AutoConnectVia::Location})
        protocolPopup_->addItem(foundation::title(via), int(via));
    optionRow->addWidget(lblAutoConnectOption_, 1);
    optionRow->addWidget(protocolPopup_);
    box->addWidget(automaticLocationStackView_);
    // QComboBox::activated fires on the user's choice and not on setCurrentIndex, so
    // showAutoConnectOption can move the selection without writing the preference again. The
    // item's data is the enum value, and its title is what the setter takes.
    connect(protocolPopup_, &QComboBox::activated, this, [this](int index) {
        setAutoConnectSelectedOption(
            foundation::title(AutoConnectVia(protocolPopup_->itemData(index).toInt())));
    });
    locationPopupStackView_ = new QWidget(autoConnectBox_);
    locationPopupStackView_->setObjectName(QStringLiteral("locationPopupStackView"));
    auto *locationRow = new QHBoxLayout(locationPopupStackView_);
    locationRow->setContentsMargins(12, 0, 12, 8);
    lblAutoConnectLocation_ = new QLabel(localized("general.autoconnect.location"), locationPopupStackView_);
    lblAutoConnectLocation_->setObjectName(QStringLiteral("lblAutoConnectLocation"));
    lblLocationName_ = new QLabel(locationPopupStackView_);
    lblLocationName_->setObjectName(QStringLiteral("lblLocationName"));
    auto *change = new QPushButton(localized("general.autoconnect.change"), locationPopupStackView_);
    change->setObjectName(QStringLiteral("btnChangeLocation"));
    change->setProperty("link", true);
    connect(change, &QPushButton::clicked, this, &GeneralViewController::changeLocation);
    locationRow->addWidget(lblAutoConnectLocation_, 1);
    locationRow->addWidget(lblLocationName_);
    locationRow->addWidget(change);
    box->addWidget(locationPopupStackView_);
    column->addWidget(autoConnectBox_);

    addSwitchRow(btnAutoUpdate_, "btn_autoUpdate", "viewUpdateAutomatically", "general.auto.update",
                 &GeneralViewController::autoUpdateAction);
    addSwitchRow(btnHideDockIcon_, "btn_HideDockIcon", "viewHideDockIcon", "general.hide.dock.icon",
                 &GeneralViewController::hideDockIconAction);
    addSwitchRow(btnShowNotification_, "btn_showNotification", "viewNotification",
                 "general.show.notifications", &GeneralViewController::showNotificationAction);
    addSwitchRow(btnPreventSleep_, "btn_preventSleep", "viewPreventSleep", "general.prevent.sleep",
                 &GeneralViewController::preventSleepValueChanged);
    // This switch and the reconnect one below store their value and redraw in the lambda itself,
    // as nothing outside the preferences has to be changed for them.
    btnAutoConnectAfterWake_ = rows::makeSwitch(content, "btn_autoConnectAfterWake");
    connect(btnAutoConnectAfterWake_, &QPushButton::clicked, this, [this] {
        const bool on = rows::state(btnAutoConnectAfterWake_) == 1;
        setAutoConnectAfterWake(on);
        rows::showSwitch(btnAutoConnectAfterWake_, on);
    });
    column->addWidget(rows::makeRow(content, "viewAutoConnectAfterWake",
                                    localized("general.autoconnect.wake"), btnAutoConnectAfterWake_));
    btnAutoReconnect_ = rows::makeSwitch(content, "btn_autoReconnect");
    connect(btnAutoReconnect_, &QPushButton::clicked, this, [this] {
        const bool on = rows::state(btnAutoReconnect_) == 1;
        setAutoReconnectOnConnectionDrop(on);
        rows::showSwitch(btnAutoReconnect_, on);
    });
    column->addWidget(rows::makeRow(content, "viewAutoReconnect", localized("general.autoreconnect.drop"),
                                    btnAutoReconnect_));

    appearancePopup_ = new QComboBox(content);
    appearancePopup_->setObjectName(QStringLiteral("appearancePopup"));
    for (Appearance appearance : {Appearance::system, Appearance::light, Appearance::dark})
        appearancePopup_->addItem(foundation::AppPreferences::title(appearance), int(appearance));
    // As with the option drop-down, only a choice by the user arrives here; setCurrentIndex in
    // viewWillAppear and in the setter does not start a loop.
    connect(appearancePopup_, &QComboBox::activated, this, [this](int index) {
        setAppearanceSelectedOption(
            foundation::AppPreferences::title(Appearance(appearancePopup_->itemData(index).toInt())));
    });
    column->addWidget(
        rows::makeRow(content, "viewAppearance", localized("general.appearance"), appearancePopup_));

    auto *languageControls = new QWidget(content);
    auto *languageLayout = new QHBoxLayout(languageControls);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    lblLanguageName_ = new QLabel(languageControls);
    lblLanguageName_->setObjectName(QStringLiteral("lblLanguageName"));
    auto *changeLanguage = new QPushButton(localized("general.language.change"), languageControls);
    changeLanguage->setObjectName(QStringLiteral("btnChangeLanguage"));
    changeLanguage->setProperty("link", true);
    connect(changeLanguage, &QPushButton::clicked, this, &GeneralViewController::changeLanguageClicked);
    languageLayout->addWidget(lblLanguageName_);
    languageLayout->addWidget(changeLanguage);
    column->addWidget(
        rows::makeRow(content, "viewLanguage", localized("general.language"), languageControls));

    auto *clear = new QPushButton(localized("general.clear.preferences"), content);
    clear->setObjectName(QStringLiteral("btnClearPreferences"));
    clear->setProperty("action", true);
    connect(clear, &QPushButton::clicked, this, &GeneralViewController::clearPreferencesBtnClicked);
    column->addWidget(
        rows::makeRow(content, "viewClearPreferences", localized("general.clear.preferences.title"), clear));
    column->addStretch(1);

    ui::setThemedStyleSheet(this, rows::paneStyleSheet());
    // The label colours are computed from the theme colour of the moment and set as style sheets
    // on the labels, so they have to be worked out again when the theme changes.
    ui::onThemeChange(this, [this] { restyleAutoConnectBox(); });

    // The observer holds a weak pointer instead of this, so a notification that comes after the
    // pane is gone does nothing.
    QPointer<GeneralViewController> self(this);
    clearedToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(foundation::notifications::kPreferencesCleared),
        [self](const platform::Notification &) {
            // Runs at once when the notification is posted on the application's thread and is
            // queued to that thread otherwise, because widgets may be touched only there. The pane
            // is tested inside the inner lambda since it may go away while the call waits.
            QMetaObject::invokeMethod(qApp, [self] {
                if (self) self->preferencesCleared();
            });
        });
    // Comes last because it writes to nearly every control made above. It gives the pane correct
    // values before its first show event.
    viewWillAppear();
}

GeneralViewController::~GeneralViewController() = default;

const QStringList &GeneralViewController::autoConnectOptions() {
    return foundation::autoConnectViaTitles();
}

const QStringList &GeneralViewController::appearanceOptions() {
    return foundation::AppPreferences::appearanceTitles();
}

void GeneralViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They are skipped, so the controls are reloaded only when the application itself
    // shows the pane.
    if (!event->spontaneous()) viewWillAppear();
}

void GeneralViewController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Likewise, minimising the window does not count as leaving the pane.
    if (!event->spontaneous()) viewDidDisappear();
}

// Reads the stored values into the controls. It can also write: with Location stored but no
// server, the call for the location option stores the default server.
void GeneralViewController::viewWillAppear() {
    selectedLanguageName_ = model_.currentLanguageName();
    lblLanguageName_->setText(shownLanguageName(selectedLanguageName_));
    const auto &p = *model_.preference;
    // Has to come before restyleAutoConnectBox at the end, which uses the flag set here to decide
    // on the location row.
    setAutoConnectLocationOptionSelected(p.autoConnectVia() == AutoConnectVia::Location);
    showAutoConnectOption();
    rows::showSwitch(btnLaunchStartUp_, p.launchOnStartUp());
    rows::showSwitch(btnAutoUpdate_, p.automaticallyCheckForUpdate());
    rows::showSwitch(btnAutoConnect_, p.reconnectOnLaunch());
    rows::showSwitch(btnHideDockIcon_, hideDockIcon());
    rows::showSwitch(btnShowNotification_, p.allowVPNNotifications());
    rows::showSwitch(btnPreventSleep_, p.preventSleep());
    rows::showSwitch(btnAutoConnectAfterWake_, p.autoConnectFromSleep());
    rows::showSwitch(btnAutoReconnect_, p.autoReconnectOnConnectionDrop());
    // The index is looked up by enum value, not by position, so the items can be reordered freely.
    // A value that is not offered gives -1, which clears the selection.
    appearancePopup_->setCurrentIndex(appearancePopup_->findData(int(model_.appPreferences->appearance())));
    restyleAutoConnectBox();
}

// Leaving the pane with Location chosen but no server stored would keep a choice that names no
// place, so the option falls back to AutoSelect.
void GeneralViewController::viewDidDisappear() {
    if (model_.preference->autoConnectVia() == AutoConnectVia::Location &&
        !model_.preference->autoConnectServer())
        model_.preference->setAutoConnectVia(AutoConnectVia::AutoSelect);
}

// --- properties ---

bool GeneralViewController::startOnLaunch() const {
    // Reading the value also redraws the switch from what is stored, so this getter has a visible
    // effect although it is const.
    const bool on = model_.preference->launchOnStartUp();
    rows::showSwitch(btnLaunchStartUp_, on);
    return on;
}

// Stores and shows the value but leaves the autostart entry alone. Callers change the entry first
// and pass on what came of it.
void GeneralViewController::setStartOnLaunch(bool on) {
    model_.preference->setLaunchOnStartUp(on);
    rows::showSwitch(btnLaunchStartUp_, on);
}

bool GeneralViewController::autoConnectAfterLaunch() const {
    return model_.preference->reconnectOnLaunch();
}

// The preference is written first because restyleAutoConnectBox reads the switch back from the
// store to decide which rows are visible and how strong the labels are.
void GeneralViewController::setAutoConnectAfterLaunch(bool on) {
    model_.preference->setReconnectOnLaunch(on);
    restyleAutoConnectBox();
    rows::showSwitch(btnAutoConnect_, on);
    automaticLocationStackView_->setVisible(on);
}

QString GeneralViewController::autoConnectSelectedOption() const {
    return foundation::title(model_.preference->autoConnectVia());
}

// Turns the title back into the enum, stores it and refreshes the box. Choosing Location while no
// server is stored also stores the default one, and the location row appears if the auto-connect
// switch is on.
void GeneralViewController::setAutoConnectSelectedOption(const QString &title) {
    const AutoConnectVia via = foundation::autoConnectViaFromTitle(title);
    model_.preference->setAutoConnectVia(via);
    // Sets the flag that the restyling below depends on, so these two calls must keep this order.
    setAutoConnectLocationOptionSelected(via == AutoConnectVia::Location);
    showAutoConnectOption();
    restyleAutoConnectBox();
}

inventory::ServerPtr GeneralViewController::autoConnectLocation() const {
    return model_.preference->autoConnectServer();
}

// Null is allowed: it is passed on to the preferences and blanks the name label.
void GeneralViewController::setAutoConnectLocation(const inventory::ServerPtr &server) {
    model_.preference->setAutoConnectServer(server);
    lblLocationName_->setText(server ? ui::transformers::shownName(*server) : QString());
}

bool GeneralViewController::autoUpdate() const {
    return model_.preference->automaticallyCheckForUpdate();
}

void GeneralViewController::setAutoUpdate(bool on) {
    model_.preference->setAutomaticallyCheckForUpdate(on);
}

// This setting lives in the application preferences' defaults under its own key, not in the
// preserved preferences that hold most of the other switches.
bool GeneralViewController::hideDockIcon() const {
    return model_.appPreferences->defaults()->boolForKey(
        QString::fromLatin1(foundation::AppPreferenceKeys::kHideFromDock));
}

void GeneralViewController::setHideDockIcon(bool on) {
    model_.appPreferences->defaults()->setBool(
        QString::fromLatin1(foundation::AppPreferenceKeys::kHideFromDock), on);
    // Turning the setting on is tracked; turning it off is not.
    if (on && model_.eventTracker) model_.eventTracker->track(analytics::AnalyticsEvent::HideDockIcon);
    // Storing the flag does not move the window, so the change is also applied at once where the
    // environment can do it.
    if (env_.applyHideFromDock) env_.applyHideFromDock(on);
}

bool GeneralViewController::showNotifications() const {
    return model_.preference->allowVPNNotifications();
}

void GeneralViewController::setShowNotifications(bool on) {
    model_.preference->setAllowVPNNotifications(on);
}

bool GeneralViewController::preventSleep() const {
    return model_.preference->preventSleep();
}

// Stores the flag without touching the sleep lock. preventSleepValueChanged and preferencesCleared
// deal with the lock itself.
void GeneralViewController::setPreventSleep(bool on) {
    model_.preference->setPreventSleep(on);
}

bool GeneralViewController::autoConnectAfterWake() const {
    return model_.preference->autoConnectFromSleep();
}

void GeneralViewController::setAutoConnectAfterWake(bool on) {
    model_.preference->setAutoConnectFromSleep(on);
}

bool GeneralViewController::autoReconnectOnConnectionDrop() const {
    return model_.preference->autoReconnectOnConnectionDrop();
}

void GeneralViewController::setAutoReconnectOnConnectionDrop(bool on) {
    model_.preference->setAutoReconnectOnConnectionDrop(on);
}

QString GeneralViewController::appearanceSelectedOption() const {
    return foundation::AppPreferences::title(model_.appPreferences->appearance());
}

// Also applies the look at once when the environment has a function for it, so no restart is
// needed on this path.
void GeneralViewController::setAppearanceSelectedOption(const QString &title) {
    const Appearance appearance = foundation::AppPreferences::appearanceFromTitle(title);
    model_.trackAppearance(appearance);
    if (env_.applyAppearance) env_.applyAppearance(appearance);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(foundation::notifications::kPreferences));
    model_.appPreferences->setAppearance(appearance);
    // Brings the drop-down in line when the setter was not called from it; setCurrentIndex does
    // not emit activated, so this does not come back here.
    appearancePopup_->setCurrentIndex(appearancePopup_->findData(int(appearance)));
}

// Records whether Location is the chosen option and shows or hides its row. Deselecting leaves the
// stored server alone, so choosing Location again brings the earlier place back.
void GeneralViewController::setAutoConnectLocationOptionSelected(bool selected) {
    autoConnectLocationOptionSelected_ = selected;
    if (selected) {
        // An existing choice is kept; the default fills in only when there is none.
        if (!model_.preference->autoConnectServer())
            model_.preference->setAutoConnectServer(defaultAutoConnectServer());
        const auto server = model_.preference->autoConnectServer();
        lblLocationName_->setText(server ? ui::transformers::shownName(*server) : QString());
    }
    // Two conditions must hold: Location is chosen and auto-connect is on. With Location chosen
    // and the switch off, the row stays hidden although the flag is true.
    locationPopupStackView_->setVisible(selected && autoConnectAfterLaunch());
    autoConnectBoxHeight_ = selected ? kBoxWithLocation : kBoxWithoutLocation;
}

void GeneralViewController::showAutoConnectOption() {
    AutoConnectVia via = model_.preference->autoConnectVia();
    // The drop-down has no item for Recommended, so findData would give -1 and leave it blank.
    // Showing AutoSelect instead changes the display, not the stored value.
    if (via == AutoConnectVia::Recommended) via = AutoConnectVia::AutoSelect; // one shared title
    protocolPopup_->setCurrentIndex(protocolPopup_->findData(int(via)));
}

// Derives the whole look of the box from the stored switch and the location flag, so it can be
// called at any time after either has changed. Switch off: both rows are hidden and both labels
// get alpha 0.3. Switch on with AutoSelect: the option row shows at 1.0, the location row is
// hidden and its label stays at 0.3. Switch on with Location: both rows show at 1.0.
void GeneralViewController::restyleAutoConnectBox() {
    const bool on = model_.preference->reconnectOnLaunch();
    rows::showSwitch(btnAutoConnect_, on);
    automaticLocationStackView_->setVisible(on);
    locationPopupStackView_->setVisible(on && autoConnectLocationOptionSelected_);
    colorAutoConnectOptionLabel_ = withAlpha(kAutoConnectColour, on ? 1.0f : 0.3f);
    colorAutoConnectLocationLabel_ =
        withAlpha(kAutoConnectColour, on && autoConnectLocationOptionSelected_ ? 1.0f : 0.3f);
    // The labels take the same fading in the look's own text colour, so they read in dark too.
    const QColor text = ui::themeColor(QStringLiteral("HeadingText"));
    // HexArgb keeps the alpha in the colour's name; the default format would drop it and the
    // fading with it.
    lblAutoConnectOption_->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(withAlpha(text, float(colorAutoConnectOptionLabel_.alphaF())).name(QColor::HexArgb)));
    lblAutoConnectLocation_->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(withAlpha(text, float(colorAutoConnectLocationLabel_.alphaF())).name(QColor::HexArgb)));
}

// --- actions ---

void GeneralViewController::showPreferenceNotChanged() {
    ui::Alert(presenterOf(env_))
        .showError(localized("alert.title.error"),
                   localized("settings.preference-not-changed.alert.message"));
}

// Changes the autostart entry first and stores the choice only if that worked, so the stored value
// does not claim an entry that could not be written.
void GeneralViewController::launchOnStartup(int state) {
    const bool enable = state == 1;
    // An unbound function is turned into an error, so it takes the same path as a failed write.
    const Status status = env_.setLaunchAtLogin
                              ? env_.setLaunchAtLogin(enable)
                              : Status(Error{QStringLiteral("LoginItem"), 0, QStringLiteral("unbound")});
    if (!status) {
        // The switch goes back; the stored choice stays as it was.
        rows::showSwitch(btnLaunchStartUp_, model_.preference->launchOnStartUp());
        showPreferenceNotChanged();
        return;
    }
    setStartOnLaunch(enable);
}

void GeneralViewController::autoConnectOnLaunchValueChanged(int state) {
    // A state other than off or on is ignored, which leaves both the preference and the switch as
    // they were.
    if (state != 0 && state != 1) return;
    setAutoConnectAfterLaunch(state == 1);
}

void GeneralViewController::autoUpdateAction(int state) {
    if (state != 0 && state != 1) return;
    rows::showSwitch(btnAutoUpdate_, state == 1);
    setAutoUpdate(state == 1);
}

void GeneralViewController::showNotificationAction(int state) {
    setShowNotifications(state == 1);
    rows::showSwitch(btnShowNotification_, state == 1);
}

void GeneralViewController::hideDockIconAction(int state) {
    setHideDockIcon(state == 1);
    rows::showSwitch(btnHideDockIcon_, state == 1);
}

// Turning off is immediate, but turning on is a request: the stored value follows the callback's
// answer, not the click. A state other than 1 counts as off.
void GeneralViewController::preventSleepValueChanged(int state) {
    if (state != 1) {
        if (env_.releaseSleepLock) env_.releaseSleepLock();
        setPreventSleep(false);
        rows::showSwitch(btnPreventSleep_, false);
        return;
    }
    // Shown as on while the answer is pending; the callback sets it again to what was really
    // obtained.
    rows::showSwitch(btnPreventSleep_, true);
    // Without a way to take the lock the request counts as refused: off is stored, the switch goes
    // back and the user is told.
    if (!env_.takeSleepLock) {
        setPreventSleep(false);
        rows::showSwitch(btnPreventSleep_, false);
        showPreferenceNotChanged();
        return;
    }
    QPointer<GeneralViewController> self(this);
    // The shared pointer is copied into the callback so that the result can be stored even if the
    // pane is destroyed before the answer arrives.
    auto preference = model_.preference;
    env_.takeSleepLock([self, preference](bool held) {
        // Stored before the pane is tested, as the preference has to match the lock whether or not
        // there is still a switch to redraw.
        preference->setPreventSleep(held);
        if (!self) return;
        rows::showSwitch(self->btnPreventSleep_, held);
        if (!held) self->showPreferenceNotChanged();
    });
}

// open() returns at once, so the pick arrives later through the LocationPick delegate. The dialog
// blocks just its parent window and deletes itself when closed.
void GeneralViewController::changeLocation() {
    auto *chooser = new SettingsLocationViewController({}, window());
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setDelegate(std::make_shared<LocationPick>(this));
    chooser->open();
}

// Replaces the server and its label; the chosen auto-connect option is not changed.
void GeneralViewController::selectionDidChangedWithServer(const inventory::ServerPtr &server) {
    setAutoConnectLocation(server);
}

void GeneralViewController::changeLanguageClicked() {
    if (!isVisible() || !window()) return;
    // Read before the sheet opens, because the tracking afterwards needs the old name next to the
    // new one.
    const std::optional<QString> before = model_.currentLanguageName();
    auto *sheet = new LanguagesController(model_.appPreferences->defaults(), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    QPointer<GeneralViewController> self(this);
    // The pane is the connection's context object, so Qt drops the connection when the pane is
    // destroyed and the sheet may safely close later.
    connect(sheet, &QDialog::finished, this, [self, before](int response) {
        if (self) self->languageSheetEnded(response, before);
    });
    sheet->open();
}

void GeneralViewController::languageSheetEnded(int response, const std::optional<QString> &before) {
    // 1 is QDialog::Accepted; on any other result the label, the stored languages and the tracking
    // stay untouched.
    if (response != 1) return;
    selectedLanguageName_ = model_.currentLanguageName();
    lblLanguageName_->setText(shownLanguageName(selectedLanguageName_));
    const QString code = model_.appPreferences->preferredLanguageCode();
    // The whole list is replaced by the one chosen code, so a list of several languages shrinks to
    // one: with the code "pl" it becomes ["pl"].
    model_.appPreferences->defaults()->setStringArray(QStringLiteral("AppleLanguages"), QStringList{code});
    // The language the app looks texts up in is the chosen one; a choice made
    // on the languages panel before would otherwise hide this one.
    if (env_.setInterfaceLanguage) env_.setInterfaceLanguage(code);
    model_.trackLanguageChange(before, selectedLanguageName_);
    ui::Alert(presenterOf(env_)).showChangeLanguage(window());
}

void GeneralViewController::clearPreferencesBtnClicked() {
    // An unbound status counts as 0, which lies outside the busy range of 2 to 5, so clearing is
    // then offered.
    const int status = env_.vpnStatus ? env_.vpnStatus() : 0;
    if (isBusyVPNStatus(status)) {
        ui::Alert(presenterOf(env_)).showClearPreferencesConnected();
        return;
    }
    if (!window()) return;
    // The dialog gets the preferences to clear. The controls are not reset here but in
    // preferencesCleared, once the notification arrives.
    ui::Alert(presenterOf(env_)).showClearPreferences(model_.preference, window());
}

// Brings the controls, the autostart entry, the sleep lock and the task bar in line after a reset.
// Several lines read a preference and pass it straight back to its setter; this leaves the value
// as it is and lets the setter refresh what depends on it.
void GeneralViewController::preferencesCleared() {
    // What is stored matches the autostart entry: the reset writes it too.
    const bool entry = env_.setLaunchAtLogin && env_.setLaunchAtLogin(true).ok();
    // An unbound or failing autostart function gives false, so the switch shows off instead of
    // claiming an entry that was not written.
    setStartOnLaunch(entry);
    setAutoUpdate(true);
    rows::showSwitch(btnAutoUpdate_, true);
    setAutoConnectAfterLaunch(model_.preference->reconnectOnLaunch());
    const bool sleep = model_.preference->preventSleep();
    // The lock is held apart from the preference, so a reset that cleared the setting would
    // otherwise leave the computer kept awake.
    if (!sleep && env_.releaseSleepLock) env_.releaseSleepLock();
    rows::showSwitch(btnPreventSleep_, sleep);
    setAutoConnectAfterWake(model_.preference->autoConnectFromSleep());
    rows::showSwitch(btnAutoConnectAfterWake_, autoConnectAfterWake());
    setShowNotifications(model_.preference->allowVPNNotifications());
    rows::showSwitch(btnShowNotification_, true);
    // Drops the server and blanks its label first; the option set next then decides whether a
    // location is needed again.
    setAutoConnectLocation(nullptr);
    setAutoConnectSelectedOption(localized("general.recommendedlocation.title"));
    setAutoReconnectOnConnectionDrop(model_.preference->autoReconnectOnConnectionDrop());
    rows::showSwitch(btnAutoReconnect_, autoReconnectOnConnectionDrop());
    model_.appPreferences->defaults()->setBool(
        QString::fromLatin1(foundation::AppPreferenceKeys::kHideFromDock), false);
    // The stored flag alone does not bring the window back to the task bar, so the change is
    // applied as well.
    if (env_.applyHideFromDock) env_.applyHideFromDock(false);
    rows::showSwitch(btnHideDockIcon_, false);
}

} // namespace vorlan::settings

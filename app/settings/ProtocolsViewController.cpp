/*
 * Builds the protocols pane and keeps its controls in step with the stored preferences. Protocol
 * picks go to the model, which answers through didUpdateProtocol, at once or after the reconnect
 * sheet, and that answer sets the drop-down and label. The automatic and manual radios, the
 * fallback switch and the folding sections are drawn by small helpers that do not ask anything,
 * while the click handlers do the asking. A separate row shows the state of the tunnel programs
 * and swaps its button's action to fit. Notifications and install results are queued to the GUI
 * thread before they touch a widget.
 */
#include "app/settings/ProtocolsViewController.h"

#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/PaneRows.h"
#include "app/settings/ProtocolsAlert.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/PopupManager.h"
#include "sdk/ExtensionManager.h"
#include "sdk/KyrelManager.h"
#include "sdk/firewall/FirewallManager.h"

#include <QComboBox>
#include <QIcon>
#include <QTransform>
#include <QDesktopServices>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace vorlan::settings {

using foundation::localized;
using foundation::VPNProtocol;

namespace {

constexpr int kRadioSize = 18;
// Target heights for animateHeight. Closed, the manual section keeps 55 pixels so that its radio
// and texts stay in view, while the fallback row goes down to 0.
constexpr int kManualOpen = 120, kManualClosed = 55, kFallbackOpen = 55, kRowAnimationMs = 300;
constexpr int kSystemExtensionRow = 90; // the extension row's height, at least

// The drop-down's items and tags. OpenVPN over TCP is offered too: here it is
// the protocol that gets through where UDP is blocked.
const std::vector<std::pair<VPNProtocol, int>> &menuItems() {
    // The list order is the menu order. The tag travels with the protocol as item data, so an
    // entry can be found again after a rebuild: UDP sits at index 2 but has tag 3.
    static const std::vector<std::pair<VPNProtocol, int>> items{
        {VPNProtocol::IKEv2, 1}, {VPNProtocol::IPSec, 2}, {VPNProtocol::UDP, 3}, {VPNProtocol::WireGuard, 4},
        {VPNProtocol::TCP, 5}};
    return items;
}

// A title that names no known protocol falls back to IPSec, so callers always get a value to act
// on.
VPNProtocol protocolForTitle(const QString &title) {
    return foundation::vpnProtocolFromTitle(title).value_or(VPNProtocol::IPSec);
}

// Takes texts with either placeholder style. With the value 7, both "Code %1" and "Code %@" become
// "Code 7"; a text with neither comes back unchanged.
QString formatted(const char *key, const QString &value) {
    QString text = localized(key);
    return text.contains(QLatin1String("%1")) ? text.arg(value) : text.replace(QLatin1String("%@"), value);
}

// Runs each step in turn; `done` gets the first failure as a sentence (empty: all ran).
void runSteps(QList<QStringList> steps, std::function<void(const QString &)> done) {
    // The end of the recursion: an empty list means that every step before it succeeded, or that
    // there was nothing to do.
    if (steps.isEmpty()) return done(QString());
    // Taken off this call's own copy of the list, so the handler below captures just the steps
    // still to run. A step must hold at least the program name.
    const QStringList argv = steps.takeFirst();
    // The wording for a failure leaves out the pkexec wrapper. The step "/usr/bin/pkexec cp a b"
    // is named "cp a b".
    const QString what = argv.mid(argv.first().endsWith(QLatin1String("pkexec")) ? 1 : 0).join(QLatin1Char(' '));
    // Has no parent, so a repair keeps running when the pane closes. One of the two handlers below
    // must therefore release it.
    auto *process = new QProcess;
    QObject::connect(process, &QProcess::finished, process,
                     [process, steps, done, what](int code, QProcess::ExitStatus status) {
                         // Released with deleteLater because this runs inside the process object's
                         // own signal.
                         process->deleteLater();
                         // A crash or a non-zero exit code ends the chain, and the remaining steps
                         // are not started.
                         if (status != QProcess::NormalExit || code != 0)
                             return done(localized("protocol.install.step.failed").arg(what).arg(code));
                         // The next step starts only once this one has finished, so a step can
                         // build on the result of those before it.
                         runSteps(steps, done);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, done, argv](QProcess::ProcessError error) {
                         // A program that failed to start emits no finished signal, so it must be
                         // reported here. Other errors, such as a crash, do reach the finished
                         // handler, and reporting them here too would call done twice.
                         if (error != QProcess::FailedToStart) return;
                         process->deleteLater();
                         done(localized("protocol.install.step.not.started").arg(argv.first()));
                     });
    // The program and its arguments are passed separately without a shell, so spaces in a path
    // need no quoting.
    process->start(argv.first(), argv.mid(1));
}

// What still keeps the protocol from running after the repair, in words.
QString remainingFailure(const ProgramFacts &facts, const ProgramPaths &paths) {
    // Checked in order, and only the first lack is named. A missing tunnel program comes before
    // its missing capability, which would mean little without the program.
    if (!facts.tunnelPresent) return localized("protocol.install.tunnel.missing").arg(paths.tunnelProgram);
    if (!facts.helperInstalled) return localized("protocol.install.helper.missing");
    if (!facts.programSigned) return localized("protocol.install.not.signed");
    if (!facts.tunnelCapable) return localized("protocol.install.no.capability").arg(paths.tunnelProgram);
    return {};
}

} // namespace

// Wires the pane to the real services. The status, probe and install hooks can each be left empty;
// the pane tests for that before it calls them.
ProtocolsPaneEnvironment ProtocolsPaneEnvironment::standard() {
    ProtocolsPaneEnvironment env;
    env.vpnStatus = [] {
        auto manager = sdk::KyrelManager::sharedInstance();
        return manager ? manager->getCurrentVPNStatus() : int(sdk::StatusDisconnected);
    };
    env.ikev2Installed = [] { return sdk::ExtensionManager::strongSwanInstalled(); };
    env.refreshPrograms = refreshProgramStates;
    // Runs in stages: probe, repair steps, helper set-up if needed, a second probe, then the
    // report. Each stage starts from the callback of the one before.
    env.installPrograms = [](std::function<void(const QString &)> done) {
        const ProgramPaths paths = ProgramPaths::standard();
        // These facts describe the state before the repair. They decide both the list of steps
        // and, further down, whether the helper still has to be prepared.
        const ProgramFacts facts = probeProgramFacts(paths);
        runSteps(repairSteps(facts, paths), [facts, paths, done](const QString &stepFailure) {
            // The state is read again whatever happened; the first reason wins.
            auto finish = [paths, done, stepFailure](const QString &helperFailure) {
                // Queued on the application object so that the second probe, the store and the
                // report run on the GUI thread, whichever thread the helper answers on.
                QMetaObject::invokeMethod(
                    qApp,
                    [paths, done, stepFailure, helperFailure] {
                        const ProgramFacts now = probeProgramFacts(paths);
                        foundation::AppPreferences preferences;
                        // Stored before done is called, because the pane's callback reads the
                        // status back from the preferences straight away.
                        storeProgramOutcome(preferences, foldProgramFacts(now));
                        // A failed step outranks a helper failure. Only when neither reports
                        // anything is the fresh probe asked what is still lacking, so an empty
                        // result means that nothing was found missing.
                        QString failure = stepFailure.isEmpty() ? helperFailure : stepFailure;
                        if (failure.isEmpty()) failure = remainingFailure(now, paths);
                        if (done) done(failure);
                    },
                    Qt::QueuedConnection);
            };
            // The helper was there before the repair, so its set-up is skipped. When it was not,
            // the set-up is tried even after a failed step.
            if (facts.helperInstalled) return finish(QString());
            // The firewall manager enables the helper's unit itself (through pkexec).
            sdk::FirewallManager::shared().prepareHelperTool([finish](Status ready) {
                finish(ready ? QString() : ready.error().message);
            });
        });
    };
    env.openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return env;
}

// Creates the widgets, connects them and draws the stored mode, protocol and fallback. A null
// model is replaced by one on the default stores. The extension row is not filled here but in
// showEvent, after the program states have been refreshed.
ProtocolsViewController::ProtocolsViewController(std::unique_ptr<ProtocolsModel> model,
                                                 ProtocolsPaneEnvironment environment, QWidget *parent)
    : QWidget(parent), model_(std::move(model)), env_(std::move(environment)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    if (!model_)
        model_ = std::make_unique<ProtocolsModel>(std::make_shared<foundation::PreservedPreferences>(),
                                                  std::make_shared<foundation::AppPreferences>(),
                                                  analytics::EventTracker::makeDefault());
    model_->setDelegate(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *back = new QPushButton(localized("protocols.back"), this);
    back->setObjectName(QStringLiteral("btnBack"));
    // The arrow glyph points right; the way back points left.
    back->setIcon(QIcon(ui::Images::pixmap(QStringLiteral("ic_rightArrow"), QSize(12, 12), devicePixelRatioF())
                            .transformed(QTransform().scale(-1, 1))));
    connect(back, &QPushButton::clicked, this, &ProtocolsViewController::onBack);
    auto *title = new QLabel(localized("protocols.title"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    back->hide(); // shown where the pane is a side panel
    header->addWidget(back);
    header->addWidget(title, 1);
    column->addLayout(header);

    // Creates one option row and writes its button into the member passed by reference. A click
    // can therefore be connected only after this call. The button starts without an icon; setRadio
    // supplies it.
    auto radioRow = [](QWidget *host, QPushButton *&radio, const char *name, const char *titleKey,
                           const char *detailKey) {
        auto *row = new QHBoxLayout;
        radio = new QPushButton(host);
        radio->setObjectName(QString::fromLatin1(name));
        radio->setFlat(true);
        radio->setIconSize(QSize(kRadioSize, kRadioSize));
        // 18 + 8 gives a 26 pixel square, which leaves 4 pixels around the icon on each side.
        radio->setFixedSize(kRadioSize + 8, kRadioSize + 8);
        auto *texts = new QVBoxLayout;
        auto *label = new QLabel(localized(titleKey), host);
        label->setObjectName(QStringLiteral("optionTitle"));
        auto *detail = new QLabel(localized(detailKey), host);
        detail->setObjectName(QStringLiteral("optionDetail"));
        detail->setWordWrap(true);
        texts->addWidget(label);
        texts->addWidget(detail);
        row->addWidget(radio, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        return row;
    };

    auto *viewAutomatic = new QWidget(this);
    viewAutomatic->setObjectName(QStringLiteral("viewAutomatic"));
    auto *automaticLayout = new QVBoxLayout(viewAutomatic);
    automaticLayout->setContentsMargins(0, 0, 0, 0);
    automaticLayout->addLayout(
        radioRow(viewAutomatic, btnAutomatic2_, "btnAutomatic2", "protocols.automatic.title", "protocols.automatic.detail"));
    column->addWidget(viewAutomatic);
    connect(btnAutomatic2_, &QPushButton::clicked, this, &ProtocolsViewController::automaticValueChanged);

    viewManual_ = new QWidget(this);
    viewManual_->setObjectName(QStringLiteral("viewManual"));
    auto *manualLayout = new QVBoxLayout(viewManual_);
    manualLayout->setContentsMargins(0, 0, 0, 0);
    manualLayout->addLayout(
        radioRow(viewManual_, btnManual2_, "btnManual2", "protocols.manual.title", "protocols.manual.detail"));
    connect(btnManual2_, &QPushButton::clicked, this, &ProtocolsViewController::manualValueChanged);
    // A widget of its own, so that the whole choice line can be hidden at once when the section
    // folds.
    viewManualChoice_ = new QWidget(viewManual_);
    viewManualChoice_->setObjectName(QStringLiteral("viewManualChoice"));
    auto *choice = new QHBoxLayout(viewManualChoice_);
    // An indent of 18 + 14 = 32 pixels, which puts the line to the right of the 26 pixel radio
    // button.
    choice->setContentsMargins(kRadioSize + 14, 4, 0, 0);
    auto *selectedTitle = new QLabel(localized("protocols.selected.title"), viewManual_);
    // Labels in this list are dimmed by applyOptionColour while automatic mode is on.
    optionLabels_ << selectedTitle;
    protocolsDropDown_ = new QComboBox(viewManual_);
    protocolsDropDown_->setObjectName(QStringLiteral("protocolsDropDown"));
    protocolsDropDown_->setMinimumWidth(180);
    lblSelectedProtocol_ = new QLabel(viewManual_);
    lblSelectedProtocol_->setObjectName(QStringLiteral("lblSelectedProtocol"));
    optionLabels_ << lblSelectedProtocol_;
    choice->addWidget(selectedTitle);
    choice->addWidget(protocolsDropDown_);
    choice->addWidget(lblSelectedProtocol_, 1);
    manualLayout->addWidget(viewManualChoice_);
    column->addWidget(viewManual_);
    // The activated signal fires only for a pick by the user. The index is also set from code, and
    // currentIndexChanged would send those updates back into changeProtocol.
    connect(protocolsDropDown_, &QComboBox::activated, this, &ProtocolsViewController::protocolSelectionChanged);

    viewFallback_ = new QWidget(this);
    viewFallback_->setObjectName(QStringLiteral("viewFallback"));
    auto *fallbackLayout = new QHBoxLayout(viewFallback_);
    fallbackLayout->setContentsMargins(kRadioSize + 14, 0, 0, 0);
    auto *fallbackTitle = new QLabel(localized("protocols.fallback.title"), viewFallback_);
    fallbackTitle->setWordWrap(true);
    // The settings' switch, knob and all, as every other pane's.
    btnConnectToFallback_ = rows::makeSwitch(viewFallback_, "btnConnectToFallback");
    lblStatusFallback_ = new QLabel(viewFallback_);
    lblStatusFallback_->setObjectName(QStringLiteral("lblStatusFallback"));
    lblStatusFallback_->setMinimumWidth(32);
    fallbackLayout->addWidget(fallbackTitle, 1);
    fallbackLayout->addWidget(lblStatusFallback_);
    fallbackLayout->addWidget(btnConnectToFallback_);
    column->addWidget(viewFallback_);
    // The clicked signal, unlike toggled, does not fire on setChecked, so showFallbackState can
    // set the switch without starting the warning again.
    connect(btnConnectToFallback_, &QPushButton::clicked, this, &ProtocolsViewController::fallbackValueChanged);

    viewSystemExtension_ = new QWidget(this);
    viewSystemExtension_->setObjectName(QStringLiteral("viewSystemExtension"));
    auto *extensionLayout = new QHBoxLayout(viewSystemExtension_);
    lblSystemExtension_ = new QLabel(viewSystemExtension_);
    lblSystemExtension_->setObjectName(QStringLiteral("lblSystemExtension"));
    lblSystemExtension_->setWordWrap(true);
    systemExtensionButton_ = new QPushButton(viewSystemExtension_);
    systemExtensionButton_->setObjectName(QStringLiteral("systemExtensionButton"));
    extensionLayout->addWidget(lblSystemExtension_, 1);
    extensionLayout->addWidget(systemExtensionButton_);
    column->addWidget(viewSystemExtension_);
    column->addStretch(1);
    // Connected once; updateSystemExtensionView replaces the stored action whenever the state
    // changes. With an empty action a click does nothing.
    connect(systemExtensionButton_, &QPushButton::clicked, this, [this] {
        if (systemExtensionAction_) systemExtensionAction_();
    });

    // The # selectors match the object names given above, so renaming a widget there also means
    // changing its rule here.
    ui::setThemedStyleSheet(this, QStringLiteral(
        "QLabel { color: @HeadingText; font-size: 13px; }"
        "QLabel#lblTitle { font-size: 17px; font-weight: bold; }"
        "QLabel#optionTitle { font-weight: bold; }"
        "QWidget#viewSystemExtension { background: @CardBackground; border-radius: 8px; }"
        "QPushButton#systemExtensionButton { background: @ThemeColor; color: white; border: none;"
        " border-radius: 6px; padding: 4px 12px; }"
        "QPushButton#btnConnectToFallback { border-radius: 12px; background: @BottomColor; }"
        "QPushButton#btnConnectToFallback:checked { background: @ThemeColor; }"
        "QPushButton#btnBack { border: none; color: @ThemeColor; }"));

    auto &center = platform::NotificationCenter::defaultCenter();
    QPointer<ProtocolsViewController> self(this);
    // Both may be posted on the SDK's threads; the pane changes on the GUI thread.
    auto onGui = [self](void (ProtocolsViewController::*method)()) {
        // Turns a pane method into an observer. The pointer is tested inside the queued call,
        // since the pane may be destroyed between the post and its delivery.
        return [self, method](const platform::Notification &) {
            QMetaObject::invokeMethod(
                qApp,
                [self, method] {
                    if (self) (self.data()->*method)();
                },
                Qt::QueuedConnection);
        };
    };
    clearedToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kPreferencesCleared),
                                         onGui(&ProtocolsViewController::preferencesCleared));
    extensionToken_ = center.addObserver(QString::fromLatin1(foundation::notifications::kExtensionStatusChanged),
                                         onGui(&ProtocolsViewController::updateSystemExtensionView));
    // Draws from the stored mode, so the radios and the folded sections agree from the start.
    refreshModeButtons();
    reloadProtocolMenu();
    showFallbackState(connectToFallback());
    applyOptionColour();
}

ProtocolsViewController::~ProtocolsViewController() {
    // The model is a member and outlives this body, so it must let go of the pane before the
    // pane's parts are torn down.
    model_->setDelegate(nullptr);
}

// The titles in menu order, without the tags.
QStringList ProtocolsViewController::protocolsList() {
    QStringList titles;
    for (const auto &[protocol, tag] : menuItems()) titles << foundation::title(protocol);
    return titles;
}

void ProtocolsViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. The pane was already up to date then, so the programs are not probed again.
    if (event->spontaneous()) return;
    showFallbackState(connectToFallback());
    // Comes before the row is updated, since the row is drawn from the stored program states.
    if (env_.refreshPrograms) env_.refreshPrograms();
    updateSystemExtensionView();
    applyOptionColour();
    reloadProtocolMenu();
}

bool ProtocolsViewController::automaticProtocol() const {
    return model_->preservedPreference()->automaticProtocol();
}

// Stores the mode and recolours the labels, but leaves the radios and section heights to the
// caller. A missing strongSwan counts only in manual mode, so in that case the extension row has
// to be worked out again as well.
void ProtocolsViewController::setAutomaticProtocol(bool on) {
    model_->preservedPreference()->setAutomaticProtocol(on);
    applyOptionColour();
    if (env_.ikev2Installed && !env_.ikev2Installed()) updateSystemExtensionView();
}

void ProtocolsViewController::applyOptionColour() {
    QColor colour = ui::themeColor(QStringLiteral("HeadingText"));
    // In automatic mode the manual choice has no effect, and 30 percent opacity shows that.
    colour.setAlphaF(automaticProtocol() ? 0.3f : 1.0f);
    for (QLabel *label : std::as_const(optionLabels_)) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
        // The pane's style sheet sets a colour for every QLabel and would win over the palette, so
        // the label gets a rule of its own. The HexArgb form keeps the alpha, which a plain
        // #RRGGBB name would drop.
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
    }
}

QString ProtocolsViewController::selectedProtocols() const {
    return foundation::title(model_->preservedPreference()->selectedProtocol());
}

void ProtocolsViewController::setSelectedProtocols(const QString &title) {
    // Storing directly would skip the reconnect sheet while connected.
    model_->changeProtocol(protocolForTitle(title));
}

bool ProtocolsViewController::connectToFallback() const {
    return model_->preservedPreference()->connectToFallback();
}

// Only shows and stores the state. Passing the stored protocol through the model afterwards is up
// to fallbackValueChanged.
void ProtocolsViewController::setConnectToFallback(bool on) {
    showFallbackState(on);
    model_->preservedPreference()->setConnectToFallback(on);
}

// Draws the switch and its text without storing anything, so it can be used to show a stored value
// as well as a new one.
void ProtocolsViewController::showFallbackState(bool on) {
    btnConnectToFallback_->setProperty("imageName", on ? QStringLiteral("toggle_switch_on")
                                                       : QStringLiteral("toggle_switch_off"));
    btnConnectToFallback_->setChecked(on);
    lblStatusFallback_->setText(localized(on ? "protocols.fallback.on" : "protocols.fallback.off"));
}

void ProtocolsViewController::reloadProtocolMenu() {
    // Read from the store and not from the drop-down, which is about to be emptied.
    const QString current = selectedProtocols();
    lblSelectedProtocol_->setText(current);
    protocolsDropDown_->clear();
    for (const auto &[protocol, tag] : menuItems()) protocolsDropDown_->addItem(foundation::title(protocol), tag);
    // A stored protocol that is not in the menu gives index -1, and the drop-down then shows no
    // selection. The label beside it still names the protocol.
    protocolsDropDown_->setCurrentIndex(protocolsDropDown_->findText(current));
}

// Draws the two buttons as a pair, so exactly one looks chosen. It stores nothing, which lets the
// handlers show the old mode while a question is open.
void ProtocolsViewController::setRadio(bool automatic) {
    btnAutomatic2_->setIcon(ui::Images::icon(automatic ? QStringLiteral("radioActive")
                                                       : QStringLiteral("sortRadioUnselected")));
    btnAutomatic2_->setProperty("imageName", automatic ? "radioActive" : "sortRadioUnselected");
    btnManual2_->setIcon(ui::Images::icon(automatic ? QStringLiteral("sortRadioUnselected")
                                                    : QStringLiteral("radioActive")));
    btnManual2_->setProperty("imageName", automatic ? "sortRadioUnselected" : "radioActive");
}

void ProtocolsViewController::refreshModeButtons() {
    const bool automatic = automaticProtocol();
    setRadio(automatic);
    animateManualSection(!automatic);
}

// Folds or opens a row by animating its maximum height. The target is written to the field at
// once, so the field says where the row is heading and not how tall it is at the moment.
void ProtocolsViewController::animateHeight(QWidget *view, int &field, int height) {
    field = height;
    // A minimum height would win over the maximum and keep the row from folding to 0.
    view->setMinimumHeight(0);
    // The last request wins over one still running.
    for (auto *running : view->findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly))
        if (running->propertyName() == "maximumHeight") running->stop();
    auto *animation = new QPropertyAnimation(view, "maximumHeight", view);
    animation->setDuration(kRowAnimationMs);
    // A widget without a limit has a maximum of 16777215, and starting there would show no
    // movement until the very end. Taking the smaller value starts a 120 pixel row at 120, while a
    // row folded to 0 starts at 0.
    animation->setStartValue(std::min(view->maximumHeight(), std::max(view->height(), 0)));
    animation->setEndValue(height);
    // The animation frees itself both when it ends and when a later request stops it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ProtocolsViewController::animateManualSection(bool visible) {
    // The choice row folds away with the section, so nothing is cut in half.
    viewManualChoice_->setVisible(visible);
    if (visible) {
        animateHeight(viewManual_, manualHeight_, kManualOpen);
        animateHeight(viewFallback_, fallbackHeight_, kFallbackOpen);
    } else {
        // The fallback row belongs to the manual choice, so it disappears completely together with
        // it.
        animateHeight(viewFallback_, fallbackHeight_, 0);
        animateHeight(viewManual_, manualHeight_, kManualClosed);
    }
}

void ProtocolsViewController::setShowsBack(bool shows) {
    // No member is kept for this button, so it is found by its object name, which must stay the
    // same as in the constructor.
    if (auto *back = findChild<QPushButton *>(QStringLiteral("btnBack"))) back->setVisible(shows);
}

// Turning automatic on means a new dial, so while connected it needs the same confirmation as a
// protocol change. If it is already on, only the radios are redrawn.
void ProtocolsViewController::automaticValueChanged() {
    if (automaticProtocol()) return setRadio(true);
    const int status = env_.vpnStatus ? env_.vpnStatus() : int(sdk::StatusDisconnected);
    // Captures a bare this pointer, so the delayed caller below must test its guarded pointer
    // before running it.
    auto turnOn = [this] {
        setRadio(true);
        animateManualSection(false);
        setAutomaticProtocol(true);
    };
    if (status != sdk::StatusConnected) return turnOn();
    setRadio(false); // stays until the answer
    QPointer<ProtocolsViewController> self(this);
    // The stored protocol is passed because only the mode changes. On a yes the mode is stored
    // here before the model's delayed re-dial begins. A no, or a stop before the sheet, puts the
    // pane back to manual.
    model_->confirmReconnect(model_->preservedPreference()->selectedProtocol(), [self, turnOn](bool confirmed) {
        if (!self) return;
        if (confirmed) return turnOn();
        self->setRadio(false);
        self->setAutomaticProtocol(false);
        self->animateManualSection(true);
    });
}

void ProtocolsViewController::manualValueChanged() {
    if (!automaticProtocol()) return setRadio(false);
    // Automatic stays marked until the popup is answered, because nothing has been stored yet.
    setRadio(true);
    QPointer<ProtocolsViewController> self(this);
    ui::PopupManager::shared().showAutomaticProtocolDisable(
        [self] {
            if (!self) return;
            // The first block leaves automatic mode; the second one below restores it. Each tests
            // the pane first, as it may have closed while the popup was open.
            self->setRadio(false);
            self->setAutomaticProtocol(false);
            // Manual again: the user's own last choice, not the reset one.
            if (const auto last = self->model_->preservedPreference()->lastManualProtocol())
                self->didUpdateProtocol(*last);
            // Opened last, when the drop-down and label already show the restored protocol.
            self->animateManualSection(true);
        },
        [self] {
            if (!self) return;
            self->setRadio(true);
            self->animateManualSection(false);
            self->btnManual2_->setEnabled(true);
            self->setAutomaticProtocol(true);
        });
}

void ProtocolsViewController::fallbackValueChanged() {
    // Reads the protocol when called, not when created, since it may change while the popup is
    // open. It uses this directly, so the popup blocks test the pane first.
    auto stored = [this] { return model_->preservedPreference()->selectedProtocol(); };
    // A checkable button has already flipped when clicked arrives, so this is the new state.
    if (btnConnectToFallback_->isChecked()) {
        setConnectToFallback(true);
        // The stored protocol is passed back unchanged, so no reconnect sheet appears even while
        // connected; the call only stores it again and refreshes the pane.
        model_->changeProtocol(stored());
        return;
    }
    // Off is stored at once and the warning follows. The popup's first block confirms it and the
    // second turns the fallback on again.
    setConnectToFallback(false);
    if (!window()) return;
    QPointer<ProtocolsViewController> self(this);
    ui::PopupManager::shared().showFallbackWarning(
        [self, stored] {
            if (!self) return;
            self->setConnectToFallback(false);
            self->model_->changeProtocol(stored());
        },
        [self, stored] {
            if (!self) return;
            self->setConnectToFallback(true);
            self->model_->changeProtocol(stored());
        });
}

// The pane does not close itself; it only announces the wish, and whoever hosts it has to react.
void ProtocolsViewController::onBack() {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(notifications::kDismissProtocols));
}

void ProtocolsViewController::protocolSelectionChanged(int index) {
    if (index < 0) return;
    // Remembered by tag because the menu may be rebuilt before the queued block runs, and the
    // index could then be out of date.
    const int tag = protocolsDropDown_->itemData(index).toInt();
    model_->changeProtocol(protocolForTitle(protocolsDropDown_->itemText(index)));
    QPointer<ProtocolsViewController> self(this);
    // Selects the picked entry again after pending events, but only if the store has accepted it.
    // Picking WireGuard while connected over UDP leaves the store at UDP for now, so this block
    // does nothing and didUpdateProtocol settles the entry after the answer.
    QMetaObject::invokeMethod(
        this,
        [self, tag] {
            if (!self) return;
            const int at = self->protocolsDropDown_->findData(tag);
            if (at >= 0 && self->protocolsDropDown_->currentIndex() != at &&
                self->model_->preservedPreference()->selectedProtocol() ==
                    protocolForTitle(self->protocolsDropDown_->itemText(at)))
                self->protocolsDropDown_->setCurrentIndex(at);
            self->updateGeometry();
        },
        Qt::QueuedConnection);
}

void ProtocolsViewController::setProtocolInPopupMenu() {
    protocolsDropDown_->setCurrentIndex(protocolsDropDown_->findText(selectedProtocols()));
}

// The model's answer to a change. After a declined sheet it brings the old protocol, which moves
// the drop-down back.
void ProtocolsViewController::didUpdateProtocol(VPNProtocol protocol) {
    protocolsDropDown_->setCurrentIndex(protocolsDropDown_->findText(foundation::title(protocol)));
    // After a change through the model the store already matches and this is skipped. It matters
    // for manualValueChanged, which restores the last manual protocol through here and so without
    // a reconnect sheet.
    if (model_->preservedPreference()->selectedProtocol() != protocol)
        model_->preservedPreference()->setSelectedProtocol(protocol);
    lblSelectedProtocol_->setText(foundation::title(protocol));
    if (env_.ikev2Installed && !env_.ikev2Installed()) updateSystemExtensionView(); // IKE's state follows the choice
}

QWidget *ProtocolsViewController::sheetWindow() const {
    // With the pane hidden there is no window for the sheet, and confirmReconnect then answers
    // false, so a change that needs confirming is not made.
    return isVisible() ? window() : nullptr;
}

// Works out the state, opens or folds the row, and sets the message, button title and action
// together, so that a click fits the text beside it. Safe to repeat: an open row is not animated
// again.
void ProtocolsViewController::updateSystemExtensionView() {
    auto status = model_->systemExtensionStatus();
    // IKEv2 and IPSec run in the same tunnel program, on strongSwan's charon:
    // chosen by hand where charon is missing, they read as not installed, and
    // the row says strongSwan is what is missing.
    const VPNProtocol selected = model_->preservedPreference()->selectedProtocol();
    // Four conditions must hold: manual mode, an IKE-based protocol, a probe to ask, and a
    // negative answer. Without a probe strongSwan is not reported as missing.
    const bool strongSwanMissing = !automaticProtocol() &&
                                   (selected == VPNProtocol::IKEv2 || selected == VPNProtocol::IPSec) &&
                                   env_.ikev2Installed && !env_.ikev2Installed();
    // Overrides the stored states even when both extensions are installed, because these two
    // protocols still could not run.
    if (strongSwanMissing) status = SystemExtensionStatus::NotInstalled;
    // Kept in a member because the queued fold below tests it again when it runs.
    systemExtensionInstalled_ = status == SystemExtensionStatus::Installed;
    QPointer<ProtocolsViewController> self(this);
    // A row folded away comes back whenever something is missing again.
    if (!systemExtensionInstalled_) showSystemExtensionRow();
    switch (status) {
    case SystemExtensionStatus::Installed:
        systemExtensionErrorMessage_.clear();
        systemExtensionButtonTitle_.clear();
        // Folding waits for the event loop, so a second update in the same turn can still cancel
        // it by clearing the flag.
        QMetaObject::invokeMethod(
            this,
            [self] {
                // Not when something went missing again meanwhile.
                if (self && self->systemExtensionInstalled_)
                    self->animateHeight(self->viewSystemExtension_, self->systemExtensionHeight_, 0);
            },
            Qt::QueuedConnection);
        break;
    case SystemExtensionStatus::RebootRequired:
        // Never reported here: nothing we install needs a restart.
        systemExtensionErrorMessage_ = localized("protocol.system.extension.reboot.required.message");
        systemExtensionButtonTitle_ = localized("protocol.system.extension.reboot.required.button.title");
        systemExtensionAction_ = {};
        break;
    case SystemExtensionStatus::UserApprovalRequired:
        systemExtensionErrorMessage_ = localized("protocol.system.extension.user.approval.message");
        systemExtensionButtonTitle_ = localized("protocol.system.extension.user.approval.button.title");
        // Capturing this directly is enough here, as the action is a member of the pane and is
        // started only by the pane's own button.
        systemExtensionAction_ = [this] { extensionApprovalAction(); };
        break;
    case SystemExtensionStatus::Error:
        // The message carries the stored code as a number. When both extensions have failed, it is
        // OpenVPN's.
        systemExtensionErrorMessage_ = formatted("protocol.system.extension.error.message",
                                                 QString::number(model_->systemExtensionErrorCode()));
        systemExtensionButtonTitle_ = localized("protocol.system.extension.error.button.title");
        systemExtensionAction_ = [this] { extensionErrorAction(); };
        break;
    case SystemExtensionStatus::NotInstalled:
        // Handled before the general case, since the button offers a fresh check here and not an
        // installation.
        if (strongSwanMissing) {
            systemExtensionErrorMessage_ = localized("protocol.ikev2.strongswan.missing.message");
            systemExtensionButtonTitle_ = localized("protocol.ikev2.strongswan.check.button.title");
            systemExtensionAction_ = [this] { strongSwanCheckAction(); };
            break;
        }
        // Names the stored protocol in the message, although the state covers both extensions
        // together.
        systemExtensionErrorMessage_ = formatted("protocol.system.extension.not.installed.message",
                                                 foundation::title(model_->preservedPreference()->selectedProtocol()));
        systemExtensionButtonTitle_ = localized("protocol.system.extension.not.installed.button.title");
        systemExtensionAction_ = [this] { extensionInstallationAction(); };
        break;
    }
    lblSystemExtension_->setText(systemExtensionErrorMessage_);
    systemExtensionButton_->setText(systemExtensionButtonTitle_);
}

// Runs the repair and then redraws the row from the newly stored states. The approval path ends
// here too.
void ProtocolsViewController::extensionInstallationAction() {
    // Stays disabled until done runs, so a second click cannot start another repair beside the
    // first.
    systemExtensionButton_->setEnabled(false);
    QPointer<ProtocolsViewController> self(this);
    auto done = [self](const QString &failure) {
        if (!self) return;
        // Enabled again whatever the result, so that a failed install can be retried.
        self->systemExtensionButton_->setEnabled(true);
        self->updateSystemExtensionView();
        // An install that left something undone says what.
        if (!failure.isEmpty()) {
            ProtocolAlertConfig config;
            config.alertTitle = localized("protocol.install.failed.title");
            config.alertMessage = failure;
            config.primaryButtonCTA = localized("ok");
            presentProtocolAlert(config, self->window());
        }
    };
    // Without an installer the same callback is used to report a failure, which also enables the
    // button again.
    if (env_.installPrograms) env_.installPrograms(done);
    else done(localized("protocol.install.helper.missing"));
}

void ProtocolsViewController::showSystemExtensionRow() {
    // A positive height means that the row is open or already opening, so the animation is not
    // restarted.
    if (systemExtensionHeight_ > 0) return;
    // A size hint of 60 still gives 90 pixels, while a hint of 120 from a longer text gives 120.
    const int height = std::max(viewSystemExtension_->sizeHint().height(), kSystemExtensionRow);
    animateHeight(viewSystemExtension_, systemExtensionHeight_, height);
}

// Updates the row first, so strongSwan installed in the meantime shows at once and no alert
// follows.
void ProtocolsViewController::strongSwanCheckAction() {
    updateSystemExtensionView();
    if (!env_.ikev2Installed || env_.ikev2Installed()) return;
    // Still missing: the click says so rather than doing nothing visible.
    ProtocolAlertConfig config;
    config.alertTitle = localized("protocol.ikev2.strongswan.missing.title");
    config.alertMessage = localized("protocol.ikev2.strongswan.missing.message");
    config.primaryButtonCTA = localized("ok");
    presentProtocolAlert(config, window());
}

// Explains the step before it is taken. The primary button then starts the same installation as in
// the not-installed state.
void ProtocolsViewController::extensionApprovalAction() {
    ProtocolAlertConfig config;
    config.alertTitle = localized("system.extension.install.title");
    config.alertMessage = localized("system.extension.install.details");
    config.primaryButtonCTA = localized("system.extension.install.primary.button.title");
    // The approval here is the administrator's password for the install step.
    QPointer<ProtocolsViewController> self(this);
    config.primaryButtonAction = [self] {
        if (self) self->extensionInstallationAction();
    };
    presentProtocolAlert(config, window());
}

void ProtocolsViewController::extensionErrorAction() {
    const QString page = foundation::BundleConfig::main().liveChatURL();
    // Without a configured chat page nothing opens, but the click is tracked all the same.
    if (env_.openURL && !page.isEmpty()) env_.openURL(QUrl(page));
    // The Error state means that at least one extension failed, so if it is not OpenVPN it is
    // WireGuard. The order matches systemExtensionErrorCode, so type and code describe the same
    // extension.
    const QString type = model_->openVPNStatus() == SystemExtensionStatus::Error ? QStringLiteral("OVPN")
                                                                                 : QStringLiteral("WireGuard");
    if (auto tracker = analytics::EventTracker::makeDefault()) model_->trackLiveChatClick(type, *tracker);
}

// Puts the pane back to automatic after the preferences were cleared. The mode is stored first
// because refreshModeButtons reads it from the store.
void ProtocolsViewController::preferencesCleared() {
    model_->preservedPreference()->setAutomaticProtocol(true);
    refreshModeButtons();
}

} // namespace vorlan::settings

/*
 * Shows an `UpdateModel` as a widget and connects the model to the app's real services. Clicks go
 * straight to the model's slots, and its `changed()` signal leads back to `refresh()`, which
 * derives the whole display from the model's current state. No widget keeps state of its own, so a
 * new state needs handling only in `refresh()`. Release notes are the exception to the click path:
 * the view checks and opens their address itself.
 */
#include "app/settings/UpdateViewController.h"

#include "app/settings/AboutViewController.h"

#include "app/account/AppLink.h"
#include "app/api/Networking.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Alert.h"
#include "app/ui/AlertEnvironment.h"
#include "app/ui/Palette.h"
#include "sdk/KyrelManager.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vorlan::settings {

using foundation::localized;

UpdateScreenEnvironment UpdateScreenEnvironment::standard() {
    UpdateScreenEnvironment e;
    // A reference into `e`, so the assignments below fill the returned object.
    UpdateEnvironment &m = e.model;
    m.networking = &api::Networking::shared();
    m.vpnStatus = [] {
        auto manager = sdk::KyrelManager::sharedInstance();
        return manager ? manager->getCurrentVPNStatus() : int(sdk::StatusDisconnected);
    };
    m.showInfo = [](const QString &title, const QString &message) { ui::Alert().showInfo(title, message); };
    m.track = [](analytics::AnalyticsEvent event, const QVariantMap &properties) {
        analytics::EventTracker::makeDefault()->track(event, properties);
    };
    m.currentVersion = [] { return foundation::MainBundle::shortVersion(); };
    m.preferences = std::make_shared<foundation::PreservedPreferences>();
    // The key is read once, when the environment is made; a later change of the setting takes
    // effect with the next screen.
    m.releasePublicKeyPem = releasePublicKey();
    m.install = installWithApt;
    m.relaunch = [] { ui::Alert().relaunch(1.0); };
    m.quit = [] {
        // With no `terminate` set, Quit does nothing beyond what the model has already recorded.
        if (const auto terminate = ui::AlertEnvironment::current().terminate) terminate();
    };
    e.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return e;
}

UpdateViewController::UpdateViewController(UpdateScreenEnvironment environment, QWidget *parent)
    : QWidget(parent), env_(std::move(environment)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    // A plain `QWidget` subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    // The model gets its own copy of the environment, but both copies share one preferences
    // object, so flags set by the view and by the model agree. As a child of this widget the model
    // is deleted with it.
    model_ = new UpdateModel(env_.model, this);
    // Until the presenter names the release's page, the operator's home page.
    model_->releaseNote = account::appLinkURL(account::AppLink::home).toString();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(56, 40, 56, 32);
    column->setSpacing(10);
    // The object names given here are what the style sheet below selects by, so renaming one also
    // drops its style.
    auto label = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        return l;
    };
    auto button = [this](const char *name, const char *key) {
        auto *b = new QPushButton(localized(key), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    title_ = label("lblTitle");
    version_ = label("lblVersion");
    forced_ = label("lblForced");
    releaseNotes_ = button("btnReleaseNotes", "update.screen.release.notes");
    // This stretch and the one after the progress view share the free height, which keeps the text
    // block centred and the buttons at the bottom.
    column->addStretch(1);
    column->addWidget(title_);
    column->addWidget(version_);
    column->addWidget(forced_);
    column->addWidget(releaseNotes_, 0, Qt::AlignLeft);
    column->addSpacing(12);

    // Status, bar, Cancel and remaining time all belong to this one widget, so `refresh()` shows
    // or hides them with a single call.
    progressView_ = new QWidget(this);
    progressView_->setObjectName(QStringLiteral("progressView"));
    auto *progressColumn = new QVBoxLayout(progressView_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    status_ = label("lblStatus");
    // The helper makes its labels children of the screen; the parent is changed so that this one
    // follows the visibility of `progressView_`.
    status_->setParent(progressView_);
    auto *bar = new QHBoxLayout;
    progress_ = new QProgressBar(progressView_);
    progress_->setObjectName(QStringLiteral("progressBar"));
    // Matches the model's progress, which is a percentage: a fraction of 0.42 arrives as 42.
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    cancel_ = button("btnCancel", "update.screen.cancel");
    cancel_->setParent(progressView_);
    bar->addWidget(progress_, 1);
    bar->addWidget(cancel_);
    timeRemaining_ = label("lblTimeRemaining");
    timeRemaining_->setParent(progressView_);
    progressColumn->addWidget(status_);
    progressColumn->addLayout(bar);
    progressColumn->addWidget(timeRemaining_);
    column->addWidget(progressView_);
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    remind_ = button("btnRemindMeLater", "update.screen.remind");
    quit_ = button("btnQuit", "update.screen.quit");
    install_ = button("btnInstallNow", "update.screen.install");
    install_->setDefault(true);
    buttons->addWidget(remind_);
    buttons->addStretch(1);
    buttons->addWidget(quit_);
    buttons->addWidget(install_);
    column->addLayout(buttons);

    ui::setThemedStyleSheet(
        this, QStringLiteral(
                  "#UpdateViewController { background: @WindowBackground; }"
                  "QLabel { color: @Text; font-size: 13px; }"
                  "QLabel#lblTitle { color: @HeadingText; font-size: 22px; font-weight: bold; }"
                  "QLabel#lblForced { color: @ErrorText; }"
                  "QLabel#lblTimeRemaining { color: @SecondaryText; font-size: 12px; }"
                  "QPushButton { min-height: 32px; padding: 0 18px; border-radius: 8px; font-size: 13px;"
                  " color: @HeadingText; background: @CardBackground; border: 1px solid @BorderColor; }"
                  "QPushButton:disabled { color: @DisabledText; }"
                  "QPushButton#btnInstallNow { background: @ThemeColor; color: @TextOnTheme; border: none;"
                  " font-weight: bold; }"
                  "QPushButton#btnInstallNow:disabled { background: @ThemeColorDisabled; }"
                  "QPushButton#btnReleaseNotes { background: transparent; border: none; color: @LinkColor;"
                  " padding: 0; min-height: 20px; text-decoration: underline; }"
                  "QProgressBar { background: @CardBackground; border: none; border-radius: 4px; }"
                  "QProgressBar::chunk { background: @ThemeColor; border-radius: 4px; }"));

    connect(install_, &QPushButton::clicked, model_, &UpdateModel::startInstall);
    connect(cancel_, &QPushButton::clicked, model_, &UpdateModel::cancelDownload);
    connect(quit_, &QPushButton::clicked, model_, &UpdateModel::quitClicked);
    connect(remind_, &QPushButton::clicked, model_, &UpdateModel::remindMeLaterClicked);
    connect(releaseNotes_, &QPushButton::clicked, this, &UpdateViewController::openReleaseNotes);
    // Connected once all widgets exist, because `refresh()` uses them without null checks. The
    // direct call that follows gives the first display, since no signal has been emitted yet.
    connect(model_, &UpdateModel::changed, this, &UpdateViewController::refresh);
    refresh();
}

void UpdateViewController::setReleaseNote(const QString &value) {
    model_->releaseNote = value;
    // `releaseNote` is a plain field that emits nothing when written, so the link's visibility has
    // to be updated by hand.
    refresh();
}

void UpdateViewController::openReleaseNotes() {
    // The address comes from the update reply: a web page, never a file or another program's scheme.
    const QUrl url(model_->releaseNote.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return;
    if (env_.openUrl) env_.openUrl(url);
}

void UpdateViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The offer is on screen: a manual check has been answered.
    if (env_.model.preferences) env_.model.preferences->setManuallyCheckForUpdate(false);
    // The presenter may have written the model's plain fields since the last signal, so the
    // display is rebuilt each time the screen appears.
    refresh();
}

void UpdateViewController::refresh() {
    const UpdateModel &m = *model_;
    const bool forced = m.forceUpdate();
    title_->setText(localized(forced ? "update.screen.title.forced" : "update.screen.title"));
    const QString current = env_.model.currentVersion ? env_.model.currentVersion() : QString();
    // Both versions are filled in by one `arg` call, so a percent sign with a digit inside the
    // first is not taken for a placeholder of the second.
    version_->setText(localized("update.screen.version").arg(m.availableVersion(), current));
    forced_->setText(localized("update.screen.forced.message"));
    forced_->setVisible(forced);
    releaseNotes_->setVisible(!m.releaseNote.trimmed().isEmpty());
    // The two phases together count as work: the progress view stays visible through both, and
    // Install stays disabled so that a second attempt cannot start over a running one.
    const bool working = m.downloading() || m.verifying();
    progressView_->setVisible(working);
    // The fraction is cut off, not rounded, so 99.9 shows as 99 and the bar is full only at 100.
    progress_->setValue(int(m.downloadProgress()));
    status_->setText(localized(m.downloading() ? "update.screen.downloading" : "update.screen.verifying"));
    const QString remaining = m.timeRemaining();
    // The model's initial text is a fixed marker and is swapped for a translated one here. It must
    // equal `kCalculating` in UpdateModel.cpp, or the untranslated text would appear.
    timeRemaining_->setText(
        remaining == QLatin1String("Calculating...") ? localized("update.screen.calculating") : remaining);
    timeRemaining_->setVisible(m.downloading());
    // Cancel works only on a transfer; the verification and installation that follow have no way
    // to be stopped, so the button is disabled then.
    cancel_->setEnabled(m.downloading());
    install_->setEnabled(!working);
}

// Registers factories, not widgets: each call of one builds a new controller, and the update
// screen's services and release key are read at that moment. The about screen is registered here
// too.
void registerUpdateScreens(ui::ControllerRegistry &registry) {
    registry.registerController(
        QString::fromLatin1(UpdateViewController::kStoryboard),
        QString::fromLatin1(UpdateViewController::kIdentifier),
        [] { return std::make_unique<UpdateViewController>(UpdateScreenEnvironment::standard()); });
    registry.registerController(QString::fromLatin1(AboutViewController::kStoryboard),
                                QString::fromLatin1(AboutViewController::kIdentifier),
                                [] { return std::make_unique<AboutViewController>(); });
}

} // namespace vorlan::settings

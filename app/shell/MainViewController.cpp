/*
 * Builds the small widget with a feedback button above the version text, and sends a click on to
 * two replaceable actions. The short constructor supplies the real tracker, browser and bundle
 * version; the other takes them from the caller, so the widget can run without side effects.
 */
#include "app/shell/MainViewController.h"

#include "app/account/AppLink.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/foundation/analytics/EventTracker.h"
#include "app/ui/Palette.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::shell {

namespace {
// The tracker is obtained on each click, so building the widget creates none.
MainViewController::Actions defaultActions() {
    return {[] { analytics::EventTracker::makeDefault()->track(analytics::AnalyticsEvent::SubmitFeedback); },
            [](const QUrl &url) { QDesktopServices::openUrl(url); }};
}
} // namespace

MainViewController::MainViewController(QWidget *parent)
    : MainViewController(defaultActions(), foundation::MainBundle::versionAndBuild(), parent) {}

MainViewController::MainViewController(Actions actions, QString versionString, QWidget *parent)
    : QWidget(parent), actions_(std::move(actions)), versionString_(std::move(versionString)) {
    setObjectName(QStringLiteral("mainViewController"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *feedback = new QPushButton(foundation::localized("main.feedback"), this);
    feedback->setObjectName(QStringLiteral("feedbackButton"));
    feedback->setCursor(Qt::PointingHandCursor);
    connect(feedback, &QPushButton::clicked, this, &MainViewController::submitFeedback);
    // Uses the member, because the parameter of nearly the same name has already been moved from.
    auto *version = new QLabel(versionString_, this);
    version->setObjectName(QStringLiteral("versionLabel"));
    ui::setThemedStyleSheet(version,
                            QStringLiteral("font-size: 10px; color: @SecondaryText; padding: 0 12px;"));
    layout->addWidget(feedback);
    layout->addWidget(version);
}

// Each action may be empty and is then skipped, so a missing tracker does not stop the page from
// opening.
void MainViewController::submitFeedback() {
    if (actions_.trackFeedback) actions_.trackFeedback();
    if (actions_.openURL) actions_.openURL(account::appLinkURL(account::AppLink::support));
}

} // namespace vorlan::shell

/*
 * Builds a single column with a back link, the version, a detail text, a read-more link and an
 * update button, and turns each button's click into a call. The version, the browser and the
 * update check are reached through the functions held in env_, so a caller can pass replacements,
 * while standard() supplies the real ones. Going back does not pass through env_ but calls the
 * base controller directly.
 */
#include "app/settings/AboutViewController.h"

#include "app/account/AppLink.h"
#include "app/api/WebLink.h"
#include "app/foundation/BundleConfig.h"
#include "app/foundation/Localized.h"
#include "app/settings/SpaceTextView.h"
#include "app/settings/UpdateCheck.h"
#include "app/ui/Palette.h"
#include "app/ui/PreConnectGate.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vorlan::settings {

using foundation::localized;

// Each function does its work when it is called, so building the environment opens no browser and
// starts no check.
AboutEnvironment AboutEnvironment::standard() {
    AboutEnvironment e;
    e.version = [] { return foundation::MainBundle::shortVersion(); };
    e.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    e.checkForUpdate = [] { checkForUpdateManually(); };
    return e;
}

AboutViewController::AboutViewController(AboutEnvironment environment, QWidget *parent)
    : QWidget(parent), env_(std::move(environment)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(10);
    auto *back = new QPushButton(localized("about.back"), this);
    back->setObjectName(QStringLiteral("btnBack"));
    back->setCursor(Qt::PointingHandCursor);
    auto *title = new QLabel(localized("about.title"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    // The version is asked for once, here, and nothing later in the class updates the label. An
    // unset function gives an empty string instead, because calling an empty std::function throws.
    versionLabel_ =
        new QLabel(localized("about.version").arg(env_.version ? env_.version() : QString()), this);
    versionLabel_->setObjectName(QStringLiteral("versionLabel"));
    versionLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *detail = new SpaceTextView(this);
    detail->setObjectName(QStringLiteral("detailText"));
    detail->setText(localized("about.detail"));
    detail->setSpaceBetweenLines(20);
    auto *readMore = new QPushButton(localized("about.read.more"), this);
    readMore->setObjectName(QStringLiteral("btnReadMore"));
    readMore->setCursor(Qt::PointingHandCursor);
    auto *check = new QPushButton(localized("about.check.update"), this);
    check->setObjectName(QStringLiteral("btnCheckForUpdate"));
    check->setCursor(Qt::PointingHandCursor);

    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(title);
    column->addWidget(versionLabel_);
    column->addWidget(detail);
    column->addWidget(readMore, 0, Qt::AlignLeft);
    column->addSpacing(8);
    column->addWidget(check, 0, Qt::AlignLeft);
    // The stretch takes the spare height, which keeps the widgets above it together at the top.
    column->addStretch(1);

    // The # selectors match the object names set above, so renaming a widget silently drops its
    // style. The title comes out at 17px rather than 13px because an id selector outranks the
    // plain QLabel rule.
    ui::setThemedStyleSheet(
        this,
        QStringLiteral("QLabel { color: @Text; font-size: 13px; }"
                       "QLabel#lblTitle { color: @HeadingText; font-size: 17px; font-weight: bold; }"
                       "QLabel#versionLabel { color: @SecondaryText; }"
                       "QPushButton#btnBack, QPushButton#btnReadMore { border: none; background: transparent;"
                       " color: @LinkColor; padding: 0; font-size: 13px; }"
                       "QPushButton#btnCheckForUpdate { background: @ThemeColor; color: @TextOnTheme;"
                       " border: none; border-radius: 8px; min-height: 32px; padding: 0 18px;"
                       " font-size: 13px; font-weight: bold; }"));

    connect(back, &QPushButton::clicked, this, &AboutViewController::backClicked);
    connect(readMore, &QPushButton::clicked, this, &AboutViewController::readMoreClicked);
    connect(check, &QPushButton::clicked, this, &AboutViewController::checkForUpdate);
}

void AboutViewController::readMoreClicked() {
    // The app parameters are added to the link before it is opened. Without an openUrl function
    // the click does nothing.
    if (env_.openUrl)
        env_.openUrl(api::appendingAppParameters(account::appLinkURL(account::AppLink::readMore)));
}

void AboutViewController::checkForUpdate() {
    if (env_.checkForUpdate) env_.checkForUpdate();
}

void AboutViewController::backClicked() {
    ui::BaseViewController::back();
}

} // namespace vorlan::settings

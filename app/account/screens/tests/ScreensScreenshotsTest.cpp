// Pictures of the sign-in screen, the account sheet, the profile screen and
// three dialogs, drawn by a real X server (Xvfb) and written to
// <build>/screenshots/ for a look by eye. Skipped when Xvfb is missing.
#include "app/account/screens/LoginViewController.h"
#include "app/account/screens/ProfileScreen.h"
#include "app/account/screens/SwitchAccount.h"
#include "app/account/screens/tests/ScreensFixture.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"
#include "app/ui/WidgetAlertPresenter.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QListWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

namespace vorlan::account::screens::testing {
namespace {

// Empty means the tests may draw. main() passes it to the display runner, and both SetUp() and
// TearDown() branch on it.
QString skipReason;

class ScreensScreenshotsTest : public ScreensTest {
protected:
    // The skip comes before the base SetUp(), so nothing has been replaced yet when it returns.
    // GoogleTest still calls TearDown() after a skipped SetUp(), which is why that method tests
    // the same string before it undoes the base.
    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        ScreensTest::SetUp();
        translator = std::make_unique<QTranslator>();
        // If the resource does not load, the translator is simply not installed; removing it in
        // TearDown() then does nothing.
        if (translator->load(QStringLiteral(":/vorlan/translations/Localizable_en.qm")))
            QCoreApplication::installTranslator(translator.get());
    }
    // The palette is shared by the whole process, so a test that chose the dark look must not pass
    // it on to the next one. After a skip the translator is still null and the base part is left
    // out, since its SetUp() never ran.
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        if (translator) QCoreApplication::removeTranslator(translator.get());
        if (skipReason.isEmpty()) ScreensTest::TearDown();
    }
    // Draws the widget into <build>/screenshots/account-<name>.png, so "signin" becomes
    // account-signin.png, and a later run overwrites it. Both checks are non-fatal, so one picture
    // that fails does not cost the test its remaining ones.
    QString save(QWidget &widget, const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/account-") + name + QStringLiteral(".png");
        // Handling one event can post another, as when a layout change asks for a repaint. Several
        // rounds let that settle before the widget is grabbed.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QPixmap pixmap = widget.grab();
        EXPECT_FALSE(pixmap.isNull()) << name.toStdString();
        EXPECT_TRUE(pixmap.save(path)) << path.toStdString();
        return path;
    }
    std::unique_ptr<QTranslator> translator;
};

// No browser could be started: the notice with the page to open, in both languages.
TEST_F(ScreensScreenshotsTest, SignInWithoutABrowser) {
    // Answers false, which is the result that makes the screen show its notice in place of waiting
    // for a browser.
    struct NoBrowser : URLOpener {
        bool open(const QUrl &) override { return false; }
    };
    OAuthService::shared().setURLOpener(std::make_shared<NoBrowser>());
    for (const char *code : {"en", "pl"}) {
        const QString language = QString::fromLatin1(code);
        SCOPED_TRACE(language.toStdString());
        // Qt asks the most recently installed translator first, so this one wins over the
        // fixture's English one. It is declared before the screen and therefore outlives it, and
        // it is removed at the end of each round so that "pl" does not stack on "en".
        QTranslator local;
        ASSERT_TRUE(local.load(QStringLiteral(":/vorlan/translations/Localizable_%1.qm").arg(language)));
        QCoreApplication::installTranslator(&local);
        LoginViewController login(std::make_unique<LoginScreenModel>(screensEnvironment()));
        login.resize(750, 500);
        login.show();
        login.model().showLoginView();
        QApplication::processEvents();
        QTest::mouseClick(ui::outlet<QPushButton>(&login, "btnLogin"), Qt::LeftButton);
        QApplication::processEvents();
        auto *notice = ui::outlet<QWidget>(&login, "noBrowserNotice");
        ASSERT_TRUE(notice && notice->isVisible());
        EXPECT_EQ(login.size(), QSize(750, 500)); // the notice fits; nothing grows
        // The whole notice inside the panel, its text not cut off.
        const QRect inside = QRect(notice->mapTo(&login, QPoint(0, 0)), notice->size());
        EXPECT_TRUE(login.rect().contains(inside));
        auto *text = ui::outlet<QLabel>(&login, "noBrowserText");
        // For a wrapped label heightForWidth() gives the height its text needs at the current
        // width. A smaller actual height would mean that the last lines are clipped, which the
        // rectangle check above cannot notice.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        save(login, QStringLiteral("signin-no-browser-") + language);
        QCoreApplication::removeTranslator(&local);
    }
}

TEST_F(ScreensScreenshotsTest, SignInAccountSheetProfileAndDialogs) {
    // Written through a temporary user object; the sheet and the screens below create their own
    // objects over the same stores and find the value there.
    makeUser()->setVpnUsername(QString("vpn-alice"));
    preferences()->setVpnAccounts(
        {account("vpn-alice"), account("vpn-bob", "expired"), account("vpn-carol", "disabled")});

    LoginViewController login(std::make_unique<LoginScreenModel>(screensEnvironment()));
    login.resize(750, 500);
    login.show();
    login.model().showLoginView();
    // resize() cannot go below a widget's minimum size, so asking again once the login view is
    // shown makes the comparison below fail if that view needs more than 750 x 500.
    login.resize(750, 500);
    QApplication::processEvents();
    // The screen fits the main window's content area.
    EXPECT_EQ(login.size(), QSize(750, 500));
    save(login, QStringLiteral("signin"));

    SwitchAccountViewController sheet(std::make_unique<SwitchAccountModel>(preferences(), makeUser()));
    sheet.resize(440, 340);
    sheet.show();
    // Rows count from zero, so this selects the second account and the picture shows a selected
    // row.
    ui::outlet<QListWidget>(&sheet, "tableView")->setCurrentRow(1);
    save(sheet, QStringLiteral("account-sheet"));
    sheet.hide();

    auto user = makeUser();
    // The user's fields are filled in before the profile model is built, so the first picture
    // already has a complete subscription to show.
    user->setEmail(QString("alice@example.com"));
    user->setStatus(foundation::User::Status::Active);
    user->setBillingCycle(QString("monthly"));
    user->setExpiryDate(QString("2027-05-01"));
    user->setClientType(foundation::User::ClientType::Paid);
    ProfileViewController profile(std::make_unique<ProfileScreenModel>(screensEnvironment()));
    profile.resize(750, 500);
    profile.show();
    save(profile, QStringLiteral("profile"));
    {
        // The composed texts and the date in Polish.
        i18n::LanguageManager::shared().apply(QStringLiteral("pl"));
        // Built only after the language has changed, so its texts are composed in Polish from the
        // start. The block goes back to "en" at the end because the language manager is shared,
        // and the dialogs below are to be drawn in English.
        ProfileViewController polish(std::make_unique<ProfileScreenModel>(screensEnvironment()));
        polish.resize(750, 500);
        polish.show();
        auto text = [&](const char *name) { return ui::outlet<QLabel>(&polish, name)->text(); };
        EXPECT_EQ(text("subscriptionStatusTitle"), QStringLiteral("Subskrypcja - Aktywna"));
        // Day first, the month's genitive after it.
        EXPECT_EQ(text("subscriptionStatus"), QStringLiteral("Miesięcznie - wygasa 1 maja 2027"));
        // The stored date 2027-05-01 would contain "May" if the month were still formatted in
        // English.
        EXPECT_FALSE(text("expiry").contains(QStringLiteral("May")));
        save(polish, QStringLiteral("profile-pl"));
        i18n::LanguageManager::shared().apply(QStringLiteral("en"));
    }

    // Three dialogs as sheets on a window.
    auto widgets = std::make_shared<ui::WidgetAlertPresenter>();
    // Uses real message boxes here, not the fixture's recording presenter, since a recorded
    // request has nothing to draw.
    ui::Alert alerts(widgets, env);
    // Takes one dialog through show, find, save and close. The show callback has to return while
    // its box is still open. The assertion leaves only this lambda, so the dialogs that follow are
    // still attempted.
    auto shoot = [&](const QString &name, const std::function<void()> &show) {
        show();
        QDialog *dialog = nullptr;
        // The alert calls do not hand back their box, so it is looked up among all widgets. Only a
        // visible one counts, and if there were several the last found would be used; rejecting
        // each box after its picture keeps the next search unambiguous.
        for (QWidget *w : QApplication::allWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) dialog = box;
        ASSERT_NE(dialog, nullptr) << name.toStdString();
        save(*dialog, name);
        dialog->reject();
        QApplication::processEvents();
    };
    shoot(QStringLiteral("alert-subscription-required"), [&] { alerts.showSubscriptionRequired(); });
    shoot(QStringLiteral("alert-change-location"), [&] {
        alerts.showChangeLocation(
            inventory::Server::make("fr", inventory::ServerType::Country, "FR", "France"),
            vpn::ConnectVia::Country, vpn::SelectedInterfaceScreen::Location,
            vpn::ConnectionInitiatedBy::User, vpn::SelectedInterface::List);
    });
    shoot(QStringLiteral("alert-account-disabled"), [&] { alerts.showAccountDisabled(preferences()); });
}

TEST_F(ScreensScreenshotsTest, SignInAndProfileInTheDarkLook) {
    // Set before any screen exists, so the first paint is already dark. TearDown() puts the light
    // look back even if the test ends early.
    ui::Palette::shared().setAppearance(ui::Appearance::Dark);
    LoginViewController login(std::make_unique<LoginScreenModel>(screensEnvironment()));
    login.resize(750, 500);
    login.show();
    login.model().showLoginView();
    save(login, QStringLiteral("signin-dark"));

    auto user = makeUser();
    user->setVpnUsername(QString("vpn-alice"));
    user->setEmail(QString("alice@example.com"));
    // An expired subscription with a date a year before the one in the other test, so the dark
    // pictures also cover the inactive state.
    user->setStatus(foundation::User::Status::Expired);
    user->setBillingCycle(QString("monthly"));
    user->setExpiryDate(QString("2026-05-01"));
    user->setClientType(foundation::User::ClientType::Paid);
    ProfileViewController profile(std::make_unique<ProfileScreenModel>(screensEnvironment()));
    profile.resize(750, 500);
    profile.show();
    save(profile, QStringLiteral("profile-dark"));

    // A switch while shown repaints in the other look.
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    // The same widget is grabbed again without being rebuilt, so colours that were only read at
    // construction would show up here as dark remains.
    save(profile, QStringLiteral("profile-switched-light"));
}

} // namespace
} // namespace vorlan::account::screens::testing

// Replaces the usual test main: the runner receives the skip reason by name from the test
// namespace, and its result becomes the exit code of the process.
int main(int argc, char **argv) {
    using vorlan::account::screens::testing::skipReason;
    return vorlan::testing::runOnVirtualDisplay(argc, argv, false, skipReason);
}

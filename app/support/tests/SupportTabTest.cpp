// The Support tab without a display: "ShowFAQ", the pane buttons' colours,
// the hub's entries, the form made on demand and dropped when another tab is
// chosen, the live-chat button, and the web sign-in sheet's navigation rule.
#include "app/account/AppLink.h"
#include "app/foundation/Localized.h"
#include "app/support/AddonDialog.h"
#include "app/support/OAuthWebViewController.h"
#include "app/support/SupportViewController.h"
#include "app/ui/Buttons.h"
#include "app/ui/Palette.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "testing/TestSupport.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vorlan::support {
namespace {

using vorlan::testing::spinUntil;

// Holds the process-wide stores in memory and collects opened URLs in a list, so no test touches
// the real keychain or starts a browser.
class SupportTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        env.alerts = std::make_shared<ui::RecordingAlertPresenter>();
        // This opener and the one given to the tab in makeTab() append to the same list, so opened
        // shows that a page was requested, not which of the two routes it took. Returning true
        // reports success to the caller.
        env.openURL = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
    }
    void TearDown() override {
        // Both stores are shared by the whole process; resetting them keeps this test's in-memory
        // ones from reaching the next test.
        platform::KeychainBackend::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }
    std::unique_ptr<SupportViewController1> makeTab() {
        return std::make_unique<SupportViewController1>(env, [this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    // findChild() gives null when no child has both this object name and this type, so a renamed
    // button shows up as a null pointer in the tests.
    ui::SupportButton *button(QWidget &tab, const char *name) {
        return tab.findChild<ui::SupportButton *>(QString::fromLatin1(name));
    }

    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    TicketFormEnvironment env;
    QList<QUrl> opened;
};

// The notification carries a bool: true selects pane 0, where btn_faq is highlighted, and false
// selects pane 1. False is posted first, so that the later true has a visible change to make.
TEST_F(SupportTabTest, ShowFAQPicksThePane) {
    auto tab = makeTab();
    auto &center = platform::NotificationCenter::defaultCenter();
    center.post(QString::fromLatin1(kShowFAQ), false);
    // Runs pending events before the pane is read, so the check also holds if the notification
    // arrives through the event queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->selectedPane(), 1);
    center.post(QString::fromLatin1(kShowFAQ), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->selectedPane(), 0);
    EXPECT_EQ(button(*tab, "btn_faq")->currentColor(), ui::themeColor(QStringLiteral("ThemeColor")));
    EXPECT_EQ(button(*tab, "btn_support")->currentColor(), ui::themeColor(QStringLiteral("CardBackground")));
    center.post(QString::fromLatin1(kShowFAQ), QStringLiteral("yes"));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->selectedPane(), 0) << "another object changes nothing";

    // Buttons without colours paint clear, with white content when chosen.
    auto *chat = button(*tab, "btn_chat");
    // An invalid QColor stands for "no colour set". Both colours are removed before the click, so
    // the button has neither to fall back on when it's chosen.
    chat->setSelectedColor(QColor());
    chat->setDeselectedColor(QColor());
    chat->click();
    EXPECT_EQ(tab->selectedPane(), 2);
    EXPECT_EQ(chat->currentColor(), QColor(Qt::transparent));
    EXPECT_EQ(chat->palette().color(QPalette::ButtonText), QColor(Qt::white));
}

// Follows one form from creation to deletion and then asks for a second one, to show that the tab
// builds a new form with the right variant and title and doesn't bring back the old one.
TEST_F(SupportTabTest, HubEntriesAndTheFormsLifetime) {
    auto tab = makeTab();
    GetHelpViewController *hub = tab->getHelpViewController();
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(tab->containerChild(), hub);
    EXPECT_EQ(tab->submitTicketNewViewController(), nullptr);

    hub->buttonClicked(1); // bug report
    // The form may appear after a turn of the event loop, hence the wait. It can't end too early:
    // at first the container holds the hub while the form getter returns null, so the two differ.
    ASSERT_TRUE(spinUntil([&] { return tab->containerChild() == tab->submitTicketNewViewController(); },
                          std::chrono::seconds(2)));
    // QPointer turns null by itself when the object is destroyed, which lets the test observe the
    // deletion further down without touching freed memory.
    QPointer<SubmitTicketNewViewController> first = tab->submitTicketNewViewController();
    EXPECT_EQ(first->variant(), SubmitTicketNewViewController::Variant::bugReport);
    EXPECT_EQ(first->strTitle, foundation::localized("report.bug.title"));
    first->backButtonClicked();
    EXPECT_EQ(tab->containerChild(), hub);

    tab->tabMenuChanged(); // another tab chosen: the form goes
    // deleteLater() only posts an event, and an ordinary processEvents() at this level doesn't
    // carry it out. Sending the DeferredDelete events explicitly, for all receivers, makes the
    // deletion happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    hub->buttonClicked(0);
    // The null check comes first, so that a missing form can't satisfy the comparison by matching
    // an empty container.
    ASSERT_TRUE(spinUntil([&] { return tab->submitTicketNewViewController() != nullptr &&
                                       tab->containerChild() == tab->submitTicketNewViewController(); },
                          std::chrono::seconds(2)));
    EXPECT_EQ(tab->submitTicketNewViewController()->variant(), SubmitTicketNewViewController::Variant::supportTicket);
    EXPECT_EQ(tab->submitTicketNewViewController()->strTitle, foundation::localized("submit.ticket"));

    // Tags 2 to 4 open the pages without the application parameters; others do nothing.
    opened.clear();
    for (int tag : {2, 3, 4, 5, -1})
        hub->buttonClicked(tag);
    // Five clicks must give three URLs, as 5 and -1 add none. The count is an ASSERT because the
    // indexing below would run past the end of a shorter list.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0], account::appLinkURL(account::AppLink::faq));
    EXPECT_EQ(opened[1], account::appLinkURL(account::AppLink::support));
    EXPECT_EQ(opened[2], account::appLinkURL(account::AppLink::liveChat));

    // The live-chat pane's button, the kit's plate in the theme colour: with
    // the parameters, by mouse and by keyboard.
    auto *chatNow = qobject_cast<ui::CustomButton *>(tab->findChild<QPushButton *>(QStringLiteral("chatNowButton")));
    ASSERT_NE(chatNow, nullptr);
    EXPECT_EQ(chatNow->backgroundColor(), ui::themeColor(QStringLiteral("ThemeColor")));
    EXPECT_TRUE(chatNow->roundCorners());
    // The live-chat pane is chosen and the tab shown before any input is simulated, because a
    // hidden widget can't take the keyboard focus that the Space key needs.
    button(*tab, "btn_chat")->click();
    tab->show();
    opened.clear();
    QTest::mouseClick(chatNow, Qt::LeftButton);
    chatNow->setFocus();
    // keyClick() sends press and release; a push button fires on the release of Space. Together
    // with the mouse click this must give two identical URLs.
    QTest::keyClick(chatNow, Qt::Key_Space);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_TRUE(opened[0].query().contains(QStringLiteral("linkId=382")));
    EXPECT_TRUE(opened[0].query().contains(QStringLiteral("theme="))) << opened[0].toString().toStdString();
}

// Checks the controller by itself, without the tab around it: the opener passed to the constructor
// receives the finished URL, whose path and query are examined separately so that other parameters
// may vary.
TEST(LiveChatController, OpensTheLiveChatPageWithTheParameters) {
    QList<QUrl> opened;
    LiveChatViewController chat(nullptr, [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    chat.findChild<QPushButton *>(QStringLiteral("liveChatButton"))->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].path(), QStringLiteral("/Home/LiveChat"));
    EXPECT_TRUE(opened[0].query().contains(QStringLiteral("linkId=382")));
    EXPECT_TRUE(opened[0].query().contains(QStringLiteral("theme=")));
}

// The argument selects the dark page when true and the white one when false.
TEST(BlankPage, FollowsTheLook) {
    EXPECT_TRUE(blankPageHtml(true).contains(QStringLiteral("rgb(38, 43, 56)")));
    EXPECT_TRUE(blankPageHtml(false).contains(QStringLiteral("background-color: white")));
}

// Origin means scheme, host and port together. SHOP.example:443 equals shop.example, since host
// case doesn't count and 443 is the https default, so it loads in the sheet; port 8443 makes
// another origin, so a clicked link goes to the browser instead.
TEST(AddonDialogRule, SameOriginStaysOtherHttpsGoesToTheBrowserHttpIsRefused) {
    const QUrl addon(QStringLiteral("https://shop.example/addons/dedicated-ip"));
    // For each target, loads is the expected return value and toBrowser says whether the opener
    // must be called. No row has both: a page is shown in the sheet, handed out or dropped. A
    // clicked http link is handed out, while mailto and an empty URL are dropped even when
    // clicked.
    const struct {
        const char *target;
        bool linkClicked;
        bool loads;
        bool toBrowser;
    } cases[] = {
        {"https://shop.example/addons/dedicated-ip", false, true, false},
        {"https://SHOP.example:443/checkout", true, true, false},
        {"https://shop.example:8443/checkout", true, false, true},
        {"https://else.example/", true, false, true},
        {"https://else.example/", false, false, false}, // a redirect or script leaving the origin: blocked
        {"http://shop.example/addons", true, false, true},
        {"mailto:help@shop.example", true, false, false},
        {"", true, false, false},
    };
    for (const auto &c : cases) {
        QList<QUrl> opened;
        const bool loads = AddonDialog::decideNavigation(addon, QUrl(QString::fromLatin1(c.target)), c.linkClicked,
                                                         [&opened](const QUrl &url) {
                                                             opened.append(url);
                                                             return true;
                                                         });
        EXPECT_EQ(loads, c.loads) << c.target;
        EXPECT_EQ(opened.size(), c.toBrowser ? 1 : 0) << c.target;
    }
    // An add-on page on http never loads in the sheet.
    const QUrl plain(QStringLiteral("http://shop.example/addons"));
    // Page and target are the same here, so the origin comparison alone would let it pass; the
    // http scheme is what decides. The opener can stay empty because nothing was clicked.
    EXPECT_FALSE(AddonDialog::decideNavigation(plain, plain, false, {}));
}

TEST(AddonExpiry, ServerDatesInTheDisplayForm) {
    // A default-constructed QLocale is a copy of the current default, which is process-wide and
    // must be put back at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(formatAddonExpiry(QStringLiteral("2024-03-05")), QStringLiteral("05 Mar, 2024"));
    // Each of these gives an empty text: an empty string, a number, an invalid variant, a date in
    // another layout and a day that doesn't exist, 30 February.
    for (const QVariant &value : {QVariant(QString()), QVariant(20240305), QVariant(), QVariant(QStringLiteral("05/03/2024")),
                                  QVariant(QStringLiteral("2024-02-30"))})
        EXPECT_EQ(formatAddonExpiry(value), QString()) << value.toString().toStdString();
    // The month's short name depends on the locale data in use, so for Polish only the day in
    // front and the year at the end are pinned.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    EXPECT_TRUE(formatAddonExpiry(QStringLiteral("2024-03-05")).startsWith(QStringLiteral("05 ")));
    EXPECT_TRUE(formatAddonExpiry(QStringLiteral("2024-03-05")).endsWith(QStringLiteral(", 2024")));
    // Reached even when a check above fails, because EXPECT, unlike ASSERT, doesn't leave the
    // function.
    QLocale::setDefault(before);
}

// Goes from the two helper functions to the decisions built on them: first how an origin is
// written and when a URL counts as the intercept address, then what the sheet does with each
// navigation.
TEST(OAuthSheetRule, OriginsAndRedirects) {
    // The origin has a lower-case host and an explicit port and leaves out the path, so two https
    // URLs can be compared as plain text. An http URL has none at all.
    EXPECT_EQ(originString(QUrl("https://Example.COM/a")), QStringLiteral("https://example.com:443"));
    EXPECT_EQ(originString(QUrl("https://example.com:443/b")), originString(QUrl("https://example.com/c")));
    EXPECT_NE(originString(QUrl("https://example.com:8443/")), originString(QUrl("https://example.com/")));
    EXPECT_EQ(originString(QUrl("http://example.com/")), std::nullopt);
    // Scheme case and a missing root path make no difference, but a real path such as /x does.
    // Without an intercept URL nothing matches.
    EXPECT_TRUE(matchesIntercept(QUrl("HTTPS://cb.example"), QUrl("https://cb.example/")));
    EXPECT_TRUE(matchesIntercept(QUrl("https://cb.example/"), QUrl("https://cb.example")));
    EXPECT_FALSE(matchesIntercept(QUrl("https://cb.example/x"), QUrl("https://cb.example/")));
    EXPECT_FALSE(matchesIntercept(QUrl("https://cb.example/"), std::nullopt));

    QList<QUrl> opened, intercepted;
    OAuthWebViewController sheet(nullptr, [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    using D = OAuthWebViewController::Decision;
    using N = QWebEnginePage::NavigationType;
    // Must come before decide(), which measures each target against the start page's origin.
    sheet.setStartURL(QUrl("https://id.example/authorize"));
    EXPECT_EQ(sheet.decide(QUrl("https://id.example:443/next"), N::NavigationTypeLinkClicked), D::allow);
    EXPECT_EQ(sheet.decide(QUrl("https://id.example:8443/next"), N::NavigationTypeRedirect), D::cancel);
    EXPECT_EQ(sheet.decide(QUrl("https://else.example/"), N::NavigationTypeLinkClicked), D::cancel);
    // Comparing the whole list also proves that the cancelled redirect to port 8443 was not handed
    // to the browser; only the clicked link was.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://else.example/")});
    EXPECT_EQ(sheet.decide(QUrl("mailto:a@b"), N::NavigationTypeLinkClicked), D::cancel);
    EXPECT_EQ(opened.size(), 1);

    // Text that doesn't parse as a URL leaves the intercept unset.
    sheet.setInterceptURLString(QStringLiteral("not a url with spaces ::"));
    EXPECT_EQ(sheet.interceptURLString(), std::nullopt);
    sheet.setInterceptURLString(QStringLiteral("https://id.example/callback"));
    bool handled = false;
    // The lambda holds handled by reference, so changing the variable below changes its answer
    // without installing a new handler.
    sheet.onIntercept = [&](const QUrl &url) {
        intercepted.append(url);
        return handled;
    };
    // Not handled: allowed only on the start page's https origin.
    EXPECT_EQ(sheet.decide(QUrl("https://id.example/callback?code=1"), N::NavigationTypeRedirect), D::allow);
    handled = true;
    // Same address, other answer: a handler that returns true ends the navigation, even on the
    // allowed origin. Both calls reach the handler although the intercept URL has no query, so
    // ?code=2 plays no part in the match.
    EXPECT_EQ(sheet.decide(QUrl("https://id.example/callback?code=2"), N::NavigationTypeRedirect), D::cancel);
    EXPECT_EQ(intercepted.size(), 2);

    // An http start page has no origin: nothing is allowed, clicked links go out.
    OAuthWebViewController plain(nullptr, [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    plain.setStartURL(QUrl("http://127.0.0.1/login"));
    EXPECT_EQ(plain.decide(QUrl("http://127.0.0.1/next"), N::NavigationTypeFormSubmitted), D::cancel);
    EXPECT_EQ(plain.decide(QUrl("http://127.0.0.1/next"), N::NavigationTypeLinkClicked), D::cancel);
    // The list is shared with the first sheet and already holds its link, so the last entry is the
    // one to look at.
    EXPECT_EQ(opened.last(), QUrl("http://127.0.0.1/next"));
}

} // namespace
} // namespace vorlan::support

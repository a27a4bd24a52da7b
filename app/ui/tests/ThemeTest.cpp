// The palette, the theme notifier against a stand-in for the desktop portal on
// the private session bus, and the theme web links carry.
#include "app/api/WebLink.h"
#include "app/ui/Palette.h"
#include "app/ui/ThemeNotifier.h"
#include "app/ui/tests/PortalStandIn.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace vorlan::ui::testing {
namespace {

// Processes events until the condition holds or the time runs out, which is what lets bus signals
// reach the notifier. Calls with a constantly false condition are fixed waits, used to show that
// nothing more arrives.
bool waitFor(const std::function<bool()> &done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// No theme is passed in: the link builder takes it from the process-wide look, so the value read
// back shows what a web page would be told at this moment.
QString webTheme() {
    return QUrlQuery(api::appendingAppParameters(QUrl(QStringLiteral("https://example.test/faq"))))
        .queryItemValue(QStringLiteral("theme"));
}

// Posts of "ThemeDidChangeNotification" seen by a test.
struct Recorder {
    // Takes the centre as an argument so that a test can listen on its own one. The handler
    // captures this, so the recorder must not be copied or moved.
    explicit Recorder(platform::NotificationCenter &center)
        : token(center.addObserver(QString::fromLatin1(ThemeNotifier::kThemeDidChangeNotification),
                                   [this](const platform::Notification &n) {
                                       // A post whose object is not an Appearance is skipped, so
                                       // seen holds only looks, in the order posted.
                                       if (const auto *a = n.objectAs<Appearance>()) seen.push_back(*a);
                                   })) {}
    std::vector<Appearance> seen;
    platform::ObserverToken token;
};

class ThemeTest : public ::testing::Test {
protected:
    // The shared palette outlives each test, so the light look is put back for the next one.
    void TearDown() override { Palette::shared().setAppearance(Appearance::Light); }
};

TEST_F(ThemeTest, EveryNamedColourHasALightAndADarkValue) {
    const QStringList names = Palette::names();
    // Stops the test if the list is short or empty; the loop below would otherwise pass without
    // checking anything.
    ASSERT_GT(names.size(), 40);
    for (const QString &name : names) {
        EXPECT_TRUE(Palette::color(name, Appearance::Light).isValid()) << name.toStdString();
        EXPECT_TRUE(Palette::color(name, Appearance::Dark).isValid()) << name.toStdString();
    }
    // The names the controls and screens ask for by name.
    for (const char *name :
         {"ThemeColor", "ThemeColor2", "HeadingText", "BottomColor", "TabTextColor",
          "SettingsSegmentedUnSelectedTextColor", "SettingsSegmentedSelectedTextColor", "PopupTitleColor",
          "PopupContentColor", "PopupBGColorNew", "PopupOKButtonBGColor", "PopupCancelButtonBGColor",
          "PopupButtonBorderColor", "ConnectedBackgroundColor", "ConnectingBackgroundColor",
          "DisconnectedBackgroundColor", "connectedLocationBg"})
        EXPECT_TRUE(Palette::contains(QString::fromLatin1(name))) << name;
    // An unknown name gives an invalid colour rather than some default, which is what makes the
    // isValid() checks above meaningful.
    EXPECT_FALSE(Palette::color(QStringLiteral("NoSuchColour"), Appearance::Dark).isValid());
    // Text stays readable: in the dark look text is lighter than its window.
    EXPECT_GT(Palette::color(QStringLiteral("Text"), Appearance::Dark).lightness(),
              Palette::color(QStringLiteral("WindowBackground"), Appearance::Dark).lightness());
    EXPECT_LT(Palette::color(QStringLiteral("Text"), Appearance::Light).lightness(),
              Palette::color(QStringLiteral("WindowBackground"), Appearance::Light).lightness());
}

TEST_F(ThemeTest, StyleSheetTemplatesFollowTheSwitch) {
    Palette &palette = Palette::shared();
    palette.setAppearance(Appearance::Light);
    // A known @name becomes #aarrggbb, with alpha first. Unknown names stay as written, so neither
    // @NoSuch nor the @x in b@x is damaged.
    EXPECT_EQ(palette.styleSheet(QStringLiteral("a { color: @Text; border: @NoSuch; } b@x")),
              QStringLiteral("a { color: #ff2b2b3a; border: @NoSuch; } b@x"));

    QLabel label;
    setThemedStyleSheet(&label, QStringLiteral("color: @Text;"));
    // The second template replaces the first for this label. If both stayed registered, a later
    // switch could bring the old one back.
    setThemedStyleSheet(&label, QStringLiteral("color: @HeadingText;")); // the latest template holds
    int applied = 0;
    // The callback runs once on registration and then at each real switch, so a widget can set up
    // its colours in one place.
    onThemeChange(&label, [&] { ++applied; });
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(label.styleSheet(), QStringLiteral("color: #ff432260;"));

    palette.setAppearance(Appearance::Dark);
    // The expected text is built from the palette, so changing the dark value does not break this
    // test.
    EXPECT_EQ(label.styleSheet(),
              QStringLiteral("color: %1;")
                  .arg(Palette::css(Palette::color(QStringLiteral("HeadingText"), Appearance::Dark))));
    EXPECT_EQ(applied, 2);
    // The switch also reaches the application's own QPalette, so widgets without a themed style
    // sheet follow it.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Palette::color(QStringLiteral("WindowBackground"), Appearance::Dark));
    palette.setAppearance(Appearance::Dark); // no switch, no work
    EXPECT_EQ(applied, 2);
}

TEST_F(ThemeTest, WebLinksCarryTheThemeShown) {
    // Going from light to dark and back shows that the theme is looked up for each link and not
    // remembered from the first.
    Palette::shared().setAppearance(Appearance::Light);
    EXPECT_EQ(webTheme(), QStringLiteral("light"));
    Palette::shared().setAppearance(Appearance::Dark);
    EXPECT_EQ(webTheme(), QStringLiteral("dark"));
    Palette::shared().setAppearance(Appearance::Light);
    EXPECT_EQ(webTheme(), QStringLiteral("light"));
}

// In the portal's setting 1 asks for dark, 2 for light and 0 states no preference. No preference
// and unknown numbers give no look, which leaves the choice to the caller.
TEST_F(ThemeTest, PortalValuesMapToAppearances) {
    EXPECT_EQ(ThemeNotifier::appearanceForColorScheme(1), Appearance::Dark);
    EXPECT_EQ(ThemeNotifier::appearanceForColorScheme(2), Appearance::Light);
    EXPECT_EQ(ThemeNotifier::appearanceForColorScheme(0), std::nullopt);
    EXPECT_EQ(ThemeNotifier::appearanceForColorScheme(7), std::nullopt);
}

class PortalThemeTest : public ThemeTest {
protected:
    void SetUp() override {
        if (const QString why = portal.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        // A named connection of the fixture's own; TearDown must close it under the same name.
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("theme-client")));
    }
    void TearDown() override {
        // The notifier goes before the connection it was built on. Qt keeps a bus connection open
        // while any handle to it exists, so the handles are dropped before the name is
        // disconnected, and the portal stops last.
        notifier.reset();
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("theme-client"));
        portal.stop();
        ThemeTest::TearDown();
    }
    // Creating the notifier already reads the portal and posts, so a test must set the portal's
    // values and attach its Recorder before calling this.
    ThemeNotifier &make() {
        notifier = std::make_unique<ThemeNotifier>(*client, center, Palette::shared());
        return *notifier;
    }
    PortalStandIn portal;
    // A centre separate from the default one, so only this notifier's posts are counted. It is
    // declared before the notifier and outlives it.
    platform::NotificationCenter center;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<ThemeNotifier> notifier;
};

TEST_F(PortalThemeTest, DesktopSwitchPostsOnceAndSwitchesThePalette) {
    portal.settings().colorScheme = 1;
    Recorder posts(center);
    ThemeNotifier &n = make();
    // Creation posts once, with the look of that moment.
    EXPECT_EQ(posts.seen, std::vector<Appearance>{Appearance::Dark});
    EXPECT_EQ(n.colorScheme(), 1u);
    EXPECT_TRUE(Palette::shared().isDark());
    EXPECT_EQ(themeColor(QStringLiteral("WindowBackground")),
              Palette::color(QStringLiteral("WindowBackground"), Appearance::Dark));
    EXPECT_EQ(webTheme(), QStringLiteral("dark"));

    // The change travels over the bus as a signal, so its effect has to be waited for, unlike the
    // post made during creation.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(waitFor([&] { return posts.seen.size() == 2; }));
    EXPECT_EQ(posts.seen.back(), Appearance::Light);
    EXPECT_FALSE(Palette::shared().isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Palette::color(QStringLiteral("WindowBackground"), Appearance::Light));
    EXPECT_EQ(webTheme(), QStringLiteral("light"));

    // Other settings, and the same value again, post nothing; the next switch posts once more.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
    // The key matches but the namespace does not. Were the namespace ignored, this 1 would be
    // taken for dark and add a post.
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    ASSERT_TRUE(waitFor([&] { return posts.seen.size() == 3; }));
    // The third post may come before a surplus one, so events run for another 200 ms before the
    // whole list is compared.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(posts.seen, (std::vector<Appearance>{Appearance::Dark, Appearance::Light, Appearance::Dark}));
    EXPECT_TRUE(Palette::shared().isDark());
}

// The user's chosen look holds while the desktop switches; "system" follows it again.
TEST_F(PortalThemeTest, AForcedLookHoldsOverTheDesktopUntilReleased) {
    portal.settings().colorScheme = 2;
    Recorder posts(center);
    ThemeNotifier &n = make();
    // Forcing a look takes effect and posts at once, without waiting for the bus.
    n.setForcedAppearance(Appearance::Dark);
    EXPECT_TRUE(Palette::shared().isDark());
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(waitFor([&] { return n.colorScheme() == 2u; }));
    // colorScheme() is 2 from the start, so the condition above can hold at once; this fixed wait
    // gives both signals time to arrive.
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(Palette::shared().isDark());
    // Light comes from creation and Dark from the forced look; the two desktop switches in between
    // add nothing.
    EXPECT_EQ(posts.seen, (std::vector<Appearance>{Appearance::Light, Appearance::Dark}));
    // Releasing applies the desktop's value straight away: the last scheme was 2, so the light
    // look returns and is posted.
    n.setForcedAppearance(std::nullopt);
    EXPECT_FALSE(Palette::shared().isDark());
    EXPECT_EQ(posts.seen.back(), Appearance::Light);
}

TEST_F(PortalThemeTest, OlderPortalAnswersThroughRead) {
    portal.settings().hasReadOne = false;
    portal.settings().colorScheme = 1;
    Recorder posts(center);
    make();
    EXPECT_EQ(notifier->colorScheme(), 1u);
    EXPECT_EQ(posts.seen, std::vector<Appearance>{Appearance::Dark});
    EXPECT_EQ(portal.settings().reads, 2); // ReadOne refused, then Read
}

TEST_F(PortalThemeTest, NoPreferenceFallsBackToTheDesktopPalette) {
    portal.settings().colorScheme = 0;
    Recorder posts(center);
    make();
    // The desktop palette differs between machines, so the expected look is worked out at run
    // time.
    const Appearance fallback =
        Palette::shared().systemPaletteIsDark() ? Appearance::Dark : Appearance::Light;
    EXPECT_EQ(notifier->colorScheme(), 0u);
    EXPECT_EQ(notifier->appearance(), fallback);
    EXPECT_EQ(posts.seen, std::vector<Appearance>{fallback});
    // The desktop then states a preference.
    const uint other = fallback == Appearance::Dark ? 2 : 1;
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), other);
    ASSERT_TRUE(waitFor([&] { return posts.seen.size() == 2; }));
    EXPECT_NE(notifier->appearance(), fallback);
}

TEST_F(ThemeTest, WithoutAPortalThePaletteDecides) {
    // A bus of our own with nobody on it: the session bus of this test without the stand-in.
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("no-portal"));
    // The connection is tested first because the bus interface is only usable on an open one.
    // Without a connection the test goes on, as no portal can answer there either.
    if (bus.isConnected() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")))
        GTEST_SKIP() << "a desktop portal runs on this bus";
    platform::NotificationCenter center;
    Recorder posts(center);
    ThemeNotifier n(bus, center, Palette::shared());
    const Appearance fallback =
        Palette::shared().systemPaletteIsDark() ? Appearance::Dark : Appearance::Light;
    // No value means that nobody answered, which differs from the 0 of a portal that states no
    // preference. Both end in the same fallback.
    EXPECT_EQ(n.colorScheme(), std::nullopt);
    EXPECT_EQ(posts.seen, std::vector<Appearance>{fallback});
    QDBusConnection::disconnectFromBus(QStringLiteral("no-portal"));
}

} // namespace
} // namespace vorlan::ui::testing

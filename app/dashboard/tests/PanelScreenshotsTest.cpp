// Pictures of the side panel (English and Polish, light and dark) and of the
// animations' frames, written to screenshots/ in the build folder.
#include "app/dashboard/ConnectionStateTabs.h"
#include "app/dashboard/LeftLocationsPanel.h"
#include "app/dashboard/StateAnimations.h"
#include "app/dashboard/tests/DashboardFakes.h"
#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/StoredRecords.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>
#include <array>
#include <gtest/gtest.h>

namespace vorlan::dashboard {
namespace {

using inventory::Server;
using inventory::ServerType;

// Palette, language and standard defaults are global to the process and these tests change them,
// so TearDown returns to light, English and the earlier defaults. Without that, later tests in the
// same run would inherit the last picture's look and language.
class PanelScreenshots : public ::testing::Test {
protected:
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        i18n::LanguageManager::shared().apply(QStringLiteral("en"));
        platform::UserDefaults::setStandard(previousStandard);
    }
    // Takes the look from the palette at the time of the call, so the appearance must be set
    // first, or the dark picture would overwrite the light one. For "left-panel-pl" in the dark
    // look the file is dashboard-left-panel-pl-dark.png. The folder is created when it is missing.
    static QString path(const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString look = ui::Palette::shared().isDark() ? QStringLiteral("-dark") : QString();
        return dir + QStringLiteral("/dashboard-") + name + look + QStringLiteral(".png");
    }
    void shootPanel(const QString &language, ui::Appearance look);

    // Read while the fixture is constructed, before a test body can replace the standard defaults.
    std::shared_ptr<platform::UserDefaults> previousStandard = platform::UserDefaults::standard();
};

// Takes one picture. Language and look are applied before the panel is built, and each call fills
// a new in-memory store, so the pictures do not depend on the order in which they are taken.
void PanelScreenshots::shootPanel(const QString &language, ui::Appearance look) {
    i18n::LanguageManager::shared().apply(language);
    ui::Palette::shared().setAppearance(look);
    auto defaults = platform::UserDefaults::inMemory();
    platform::UserDefaults::setStandard(defaults);
    defaults->setString(QStringLiteral("UserPreferences.vpnUsername"), QStringLiteral("alice"));
    auto preferences =
        std::make_shared<foundation::PreservedPreferences>(defaults, foundation::User(defaults));
    auto dedicated = Server::make(QStringLiteral("de-dip"), ServerType::DedicatedIp, QStringLiteral("DE"),
                                  QStringLiteral("Germany"));
    dedicated->ip = QStringLiteral("198.51.100.20");
    preferences->setDedicatedServer(dedicated);
    foundation::setEncodedServer(*defaults,
                                 Server::make(QStringLiteral("nl"), ServerType::Country, QStringLiteral("NL"),
                                              QStringLiteral("Netherlands")),
                                 QString::fromLatin1(foundation::AppPreferenceKeys::kRecommendedServer));
    preferences->setRecents({Server::make(QStringLiteral("fr-par"), ServerType::City, QStringLiteral("FR"),
                                          QStringLiteral("Paris")),
                             Server::make(QStringLiteral("us"), ServerType::Country, QStringLiteral("US"),
                                          QStringLiteral("United States"))});
    // Favourites empty: the empty row shows.

    platform::NotificationCenter center;
    // The alert presenter and the protocol sheet are left unset because no row is picked here. The
    // center is declared before the panel and so is destroyed after it.
    LeftPanelViewModel::Collaborators c;
    c.kyrel = std::make_shared<test_support::FakeConnect>();
    c.preservedPreference = preferences;
    c.appDefaults = defaults;
    c.user = foundation::User(defaults);
    // Uses the real translations, unlike the panel's behaviour tests, which echo the key.
    c.localized = [](const char *key) { return foundation::localized(key); };
    c.center = &center;
    LeftPanelViewController panel(c, {[] { return true; }});
    panel.resize(240, 420);
    panel.show();
    QApplication::processEvents();
    // Every row's text is the translation, none a bare key.
    const auto *model = panel.tableView()->model();
    // "left.panel" is refused anywhere in the text, but "empty." only at the start, because a
    // proper sentence may well end in "empty."
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString text = model->index(row, 0).data().toString();
        EXPECT_FALSE(text.contains(QLatin1String("left.panel")) || text.startsWith(QLatin1String("empty.")))
            << language.toStdString() << ": " << text.toStdString();
    }
    const QString file = path(QStringLiteral("left-panel-") + language);
    EXPECT_TRUE(panel.grab().save(file)) << file.toStdString();
}

TEST_F(PanelScreenshots, LeftPanel) {
    // Two languages in two looks make four files.
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")})
        for (ui::Appearance look : {ui::Appearance::Light, ui::Appearance::Dark})
            shootPanel(language, look);
}

// The troubleshooting tab before the support screens' view is handed in.
TEST_F(PanelScreenshots, TroubleshootPlaceholder) {
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        i18n::LanguageManager::shared().apply(language);
        for (ui::Appearance look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            platform::NotificationCenter center;
            ConnectionStateViewController::Collaborators c;
            // The tab shown here needs only texts and a center; the other collaborators keep their
            // defaults.
            c.localized = [](const char *key) { return foundation::localized(key); };
            c.center = &center;
            ConnectionStateViewController tabs(c, new QWidget);
            tabs.resize(500, 300);
            // Selected before the window is shown, so the first layout is already that of the tab
            // in the picture.
            tabs.selectTab(StateTab::Troubleshoot);
            tabs.show();
            QApplication::processEvents();
            const QString file = path(QStringLiteral("troubleshoot-placeholder-") + language);
            EXPECT_TRUE(tabs.grab().save(file)) << file.toStdString();
        }
    }
}

// One strip per look: the waves at four points of their loop over the
// dashboard's background, then the arc a quarter, half and fully drawn and marching.
TEST_F(PanelScreenshots, AnimationFrames) {
    for (ui::Appearance look : {ui::Appearance::Light, ui::Appearance::Dark}) {
        // Has to come before the colours are read below, since the strip's fill and the curve take
        // theirs from the current look.
        ui::Palette::shared().setAppearance(look);
        const int frames = 4;
        // Four columns of 200 give a width of 800; the upper 200 pixels hold the waves and the
        // lower 120 the arc, 320 in all.
        QImage strip(frames * 200, 200 + 120, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it is filled before anything is painted on it.
        strip.fill(ui::themeColor(QStringLiteral("WindowBackground")));
        QPainter painter(&strip);
        WaveAnimationView waves;
        waves.resize(200, 200);
        for (int i = 0; i < frames; ++i) {
            // Gives 0, a quarter, a half and three quarters of the loop. The end of the loop is
            // left out.
            waves.showFrame(i * WaveAnimationView::kLoopMs / frames);
            painter.drawImage(QPoint(i * 200, 0), waves.grab().toImage());
        }
        BezierPathCurveView curve;
        curve.resize(200, 120);
        // Both ends lie on one level, 20 pixels in from the sides of the 200 pixel wide view.
        curve.startPoint = QPointF(20, 90);
        curve.endPoint = QPointF(180, 90);
        curve.altitude = 50;
        curve.color = ui::themeColor(QStringLiteral("ThemeColor"));
        for (int i = 0; i < frames; ++i) {
            curve.setIsFromDashboard(true);
            // At 500, 1000 and 2000 ms the arc is a quarter, half and fully drawn; 2500 ms lies
            // beyond that, where it marches. The array has exactly four entries, so raising frames
            // needs more times here as well.
            curve.showFrame(std::array{500, 1000, 2000, 2500}[size_t(i)]);
            painter.drawImage(QPoint(i * 200, 200), curve.grab().toImage());
        }
        // Finishes painting before the image is saved.
        painter.end();
        const QString file = path(QStringLiteral("animations"));
        EXPECT_TRUE(strip.save(file)) << file.toStdString();
    }
}

} // namespace
} // namespace vorlan::dashboard

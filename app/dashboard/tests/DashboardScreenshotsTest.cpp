// Renders the dashboard disconnected, connecting and connected to PNG files
// in the build folder (screenshots/), driven by broadcasts over fakes.
#include "app/dashboard/tests/DashboardWidgetFixture.h"
#include "app/ui/Palette.h"
#include "testing/TestSupport.h"

#include <QDir>

namespace vorlan::dashboard {
namespace {

using S = vpn::KyrelConnectionState;

class DashboardScreenshots : public test_support::DashboardWidgetTest {
protected:
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        test_support::DashboardWidgetTest::TearDown();
    }
    void save(QWidget &widget, const QString &name) {
        const QString dir = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString look = ui::Palette::shared().isDark() ? QStringLiteral("-dark") : QString();
        const QString path = dir + QStringLiteral("/dashboard-") + name + look + QStringLiteral(".png");
        QApplication::processEvents();
        EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    }
    void shoot();
};

TEST_F(DashboardScreenshots, DisconnectedConnectingConnected) {
    shoot();
}

TEST_F(DashboardScreenshots, DisconnectedConnectingConnectedInTheDarkLook) {
    ui::Palette::shared().setAppearance(ui::Appearance::Dark);
    shoot();
}

void DashboardScreenshots::shoot() {
    storeRecommended();
    auto env = environment();
    // Readable texts for a look by eye.
    env.localized = [](const char *key) {
        static const QHash<QString, QString> kTexts{
            {QStringLiteral("title_disconnected"), QStringLiteral("You are not protected")},
            {QStringLiteral("title_connecting"), QStringLiteral("Connecting…")},
            {QStringLiteral("title_connected"), QStringLiteral("You are protected")},
            {QStringLiteral("quick.connect"), QStringLiteral("Quick connect")},
            {QStringLiteral("cancel.connection"), QStringLiteral("Cancel")},
            {QStringLiteral("disconnect.connection"), QStringLiteral("Disconnect")},
            {QStringLiteral("best.server"), QStringLiteral("Best location")},
            {QStringLiteral("connection.details"), QStringLiteral("Connected to")},
            {QStringLiteral("pause"), QStringLiteral("Pause")},
        };
        return kTexts.value(QString::fromLatin1(key), QString::fromLatin1(key));
    };
    DashboardScreen screen(env);
    screen.resize(750, 500);
    screen.show();
    save(screen, QStringLiteral("disconnected"));

    defaults->setString(QString::fromLatin1(foundation::AppPreferenceKeys::kOnGoingConnectionId),
                        QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kConnectionRequested),
                inventory::Server::make(QStringLiteral("de-ber"), inventory::ServerType::City,
                                        QStringLiteral("DE"), QStringLiteral("Berlin")));
    vpn->status = 2;
    broadcast(S::Connecting, QStringLiteral("787000000.5"));
    save(screen, QStringLiteral("connecting"));

    vpn->status = 3;
    vpn->started = now.addSecs(-(2 * 3600 + 5 * 60 + 9));
    broadcast(S::Connected, QStringLiteral("787000000.5"));
    center.post(QString::fromLatin1(vpn::notifications::kFetchIP), {},
                {{QStringLiteral("ip"), QStringLiteral("203.0.113.7")}});
    traffic(5242880ull * 37 / 10, 1536);
    save(screen, QStringLiteral("connected"));
}

} // namespace
} // namespace vorlan::dashboard

// Pictures of the connection rating sheet under Xvfb: empty, a reason chosen,
// the validation line and while sending, in English and Polish, light and dark
// (build/screenshots/rating-*.png).
#include "app/engagement/ConnectionRating.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlan::engagement {
namespace {

// Stays empty unless runOnVirtualDisplay, which main() hands it to, gives a reason. The unnamed
// namespace still lets main() reach it as a member of vorlan::engagement.
QString skipReason;

// Takes five pictures in each of two languages and two looks, 20 in all; the fifth state is the
// failed rating. Each state is reached from the one before, so the order of the steps matters.
TEST(ConnectionRatingScreenshotTest, TheSheetInEveryState) {
    if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    // The catalogue the application ships, with its copy in a folder of the test's own.
    const DislikeReasoner::Location location{
        vorlan::testing::sourceDir() + QStringLiteral("/app/resources/DislikeReasons.json"), data.path()};
    const QString folder = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);

    // Holds the sheet's completion between the "sending" and "failed" pictures. The environment
    // captures it by reference, so it has to outlive the sheets.
    std::function<void(Result<SubmitTicketAPIResponseModel>)> pending;
    RatingEnvironment env;
    env.loadReasons = [location] { return DislikeReasoner::reasons(location); };
    env.customerId = [] { return QStringLiteral("cust-1"); };
    // A request that stays out until answered below.
    env.requestRatingTicket = [&pending](const api::ParameterChanges &,
                                         std::function<void(Result<SubmitTicketAPIResponseModel>)> done) {
        pending = std::move(done);
    };

    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        i18n::LanguageManager::shared().apply(language);
        for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            // Light has no ending of its own: "rating-empty-pl.png" next to
            // "rating-empty-pl-dark.png".
            const QString suffix =
                language + (look == ui::Appearance::Dark ? QStringLiteral("-dark") : QString());
            QWidget window;
            window.resize(900, 700);
            window.show();
            ConnectionRating *sheet = presentConnectionRating(&window, env, [](int) {});
            ASSERT_NE(sheet, nullptr);
            ASSERT_FALSE(sheet->optionButtons().isEmpty());
            // Several rounds, because handling one event can post others, as a layout change does
            // with a repaint. A failed save is reported without stopping the remaining pictures.
            auto shoot = [&](const QString &state) {
                for (int i = 0; i < 5; ++i)
                    QApplication::processEvents();
                EXPECT_TRUE(sheet->grab().save(folder + QStringLiteral("/rating-") + state +
                                               QLatin1Char('-') + suffix + QStringLiteral(".png")));
            };
            shoot(QStringLiteral("empty"));
            // The second reason needs a comment: its placeholder, then the line asking for one.
            sheet->optionButtons().at(1)->click();
            shoot(QStringLiteral("chosen"));
            // No comment has been typed yet, so validation refuses this submit and nothing reaches
            // pending.
            sheet->submitButtonClicked();
            ASSERT_TRUE(sheet->errorMessage().has_value());
            shoot(QStringLiteral("error"));
            sheet->setComment(QStringLiteral("The mail client times out."));
            sheet->submitButtonClicked();
            ASSERT_TRUE(sheet->requestInProcess());
            shoot(QStringLiteral("sending"));
            // Answers the request by hand, which makes the failure line appear without a network.
            pending(Error{QStringLiteral("Network"), -1009, QStringLiteral("offline")});
            ASSERT_TRUE(sheet->errorMessage().has_value());
            shoot(QStringLiteral("failed"));
            sheet->cancelButtonClicked();
            // Lets events posted by the cancel run while the window still exists.
            QApplication::processEvents();
        }
    }
    // Language and look live in shared objects that outlast this test, so both are set explicitly
    // at the end.
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

} // namespace
} // namespace vorlan::engagement

int main(int argc, char **argv) {
    return vorlan::testing::runOnVirtualDisplay(argc, argv, false, vorlan::engagement::skipReason);
}

// The web pages as the application gets them: from the module, in a program
// that neither links Qt WebEngine nor prepared it before its QApplication.
#include "app/support/WebViews.h"
#include "testing/TestSupport.h"
#include "testing/VirtualDisplay.h"

#include <QDialog>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>
#include <cstring>
#include <link.h>

namespace vorlan::support {
namespace {

QString skipReason;

bool webEngineLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "WebEngineCore")) *static_cast<bool *>(data) = true;
            return 0;
        },
        &found);
    return found;
}

TEST(WebModuleTest, TheEngineComesWithTheFirstViewAndRendersPages) {
    if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
    EXPECT_FALSE(webEngineLoaded()) << "the web engine came with the program";
    const WebViews *web = webViews();
    ASSERT_NE(web, nullptr);
    EXPECT_TRUE(webEngineLoaded());
    EXPECT_EQ(webViews(), web); // loaded once

    // The FAQ view renders a page without a shared OpenGL context.
    QWidget window;
    window.resize(400, 300);
    QWidget *view = web->makeFaqView(&window, [](const QUrl &) { return true; });
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->metaObject()->className(), "vorlan::support::FaqWebView");
    view->resize(400, 300);
    QSignalSpy loaded(view, SIGNAL(loadFinished(bool)));
    ASSERT_TRUE(loaded.isValid());
    window.show();
    web->setHtml(view, QStringLiteral("<html><body><p>help</p></body></html>"));
    const auto loadedOk = [&] {
        for (const auto &arguments : loaded)
            if (arguments.value(0).toBool()) return true;
        return false;
    };
    EXPECT_TRUE(vorlan::testing::spinUntil(loadedOk, std::chrono::seconds(30))) << loaded.size() << " load(s), none succeeded";

    // The add-on sheet as the shell presents it.
    std::unique_ptr<QDialog> sheet(
        web->makeAddonDialog(QUrl(QStringLiteral("https://127.0.0.1:9/addon")), [](const QUrl &) { return true; }, nullptr));
    ASSERT_NE(sheet, nullptr);
    EXPECT_STREQ(sheet->metaObject()->className(), "vorlan::support::AddonDialog");
    EXPECT_TRUE(sheet->property("loading").isValid());
}

} // namespace
} // namespace vorlan::support

int main(int argc, char **argv) {
    return vorlan::testing::runOnVirtualDisplay(argc, argv, /*withTray=*/false, vorlan::support::skipReason);
}

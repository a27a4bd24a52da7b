// A user's road through the Support tab, as root, against the local stack:
// sign in, open Support, the FAQ pane shows the stack's help site (Qt
// WebEngine on the test's X server), a message from the ticket pane comes
// back as a numbered ticket. Pictures: screenshots/road-support-*.png.
#include "app/shell/tests/RoadSupport.h"
#include "app/support/HostedPage.h"
#include "app/support/SupportViewController.h"
#include "app/support/WebPages.h"

#include <QMessageBox>
#include <QPlainTextEdit>

namespace vorlan::shell::road {
namespace {

class SupportRoadTest : public RoadTest {};

// The FAQ's title and address, wherever the page is shown.
std::pair<QString, QUrl> faqPage(support::SupportViewController1 *screen) {
    if (auto *hosted = screen->hostedFaqView()) return {hosted->title(), hosted->url()};
    if (auto *view = screen->faqWebView()) return {view->title(), view->url()};
    return {};
}

QMessageBox *visibleMessageBox() {
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) return box;
    return nullptr;
}

TEST_F(SupportRoadTest, FaqFromTheHelpSiteAndANumberedTicket) {
    shotPrefix_ = QStringLiteral("support-");
    MainWindowController *window = signIn();
    ASSERT_NE(window, nullptr);
    auto *tab = visibleChild<QPushButton>(window, "supportTab");
    ASSERT_NE(tab, nullptr) << "no Support tab in the sidebar";
    QTest::mouseClick(tab, Qt::LeftButton);
    support::SupportViewController1 *screen = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (screen = visibleChild<support::SupportViewController1>(window, "supportScreen")) != nullptr; },
        10s))
        << "the Support screen did not show";

    const QString helpSite = stack_.value(QStringLiteral("VORLAN_PRODUCT_WEB_HOST"));
    ASSERT_FALSE(helpSite.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return faqPage(screen).first == "Vorlan VPN Help"; }, 60s))
        << "the FAQ shows " << faqPage(screen).second.toString().toStdString();
    EXPECT_EQ(QStringLiteral("%1:%2").arg(faqPage(screen).second.host()).arg(faqPage(screen).second.port()), helpSite);
    // Shown by the pages' own program, the page is another program's window.
    screenshot(QStringLiteral("faq"), screen->hostedFaqView() != nullptr);

    QTest::mouseClick(visibleChild<QPushButton>(window, "btn_support"), Qt::LeftButton);
    auto *message = visibleChild<QPlainTextEdit>(window, "textViewMessage");
    ASSERT_NE(message, nullptr);
    message->setFocus();
    QTest::keyClicks(message, QStringLiteral("The tunnel drops every hour."));
    auto *submit = visibleChild<QPushButton>(screen, "submitButton");
    ASSERT_NE(submit, nullptr);
    ASSERT_TRUE(submit->isEnabled());
    QTest::mouseClick(submit, Qt::LeftButton);
    QMessageBox *box = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (box = visibleMessageBox()) != nullptr; }, 20s)) << "no confirmation";
    EXPECT_TRUE(box->text().contains(QStringLiteral("VL-")) || box->informativeText().contains(QStringLiteral("VL-")))
        << box->text().toStdString() << " / " << box->informativeText().toStdString();
    EXPECT_TRUE(message->toPlainText().isEmpty());
    screenshot(QStringLiteral("ticket-sent"));
    box->done(QMessageBox::Ok);
}

} // namespace
} // namespace vorlan::shell::road

int main(int argc, char **argv) {
    vorlan::support::prepareWebEngine();
    return vorlan::shell::runRoad(argc, argv);
}

// The in-window popup: buttons, actions before the fade, no window, and an
// overlay that never keeps taking clicks once it is going or replaced.
#include "app/ui/PopupManager.h"
#include "app/ui/StyledViews.h"
#include "testing/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace vorlan::ui {
namespace {

using vorlan::testing::spinUntil;

class PopupManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(600, 400);
        auto *layout = new QVBoxLayout(window.get());
        below = new QPushButton(QStringLiteral("below"), window.get());
        layout->addWidget(below);
        QObject::connect(below, &QPushButton::clicked, [this] { ++belowClicks; });
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // Leave no popup behind for the next test.
        PopupManager::shared().dismiss();
        spinUntil([] { return !PopupManager::shared().backgroundView(); }, std::chrono::seconds(2));
    }
    // A click where the button is, delivered to whatever widget is on top there.
    void clickBelow() {
        const QPoint at = below->geometry().center();
        QWidget *target = window->childAt(at);
        ASSERT_TRUE(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window.get(), at));
    }
    static QWidget *named(QWidget *root, const char *name) {
        return root ? root->findChild<QWidget *>(name) : nullptr;
    }

    std::unique_ptr<QWidget> window;
    QPushButton *below = nullptr;
    int belowClicks = 0;
};

TEST_F(PopupManagerTest, ButtonsActThenTheOverlayLetsClicksThrough) {
    QStringList order;
    PopupManager::shared().show(
        "Title", "Message", QString("Cancel"), "OK", PopupPalette{}, [&] { order << "cancel"; },
        [&] { order << "confirm"; });
    QWidget *overlay = PopupManager::shared().backgroundView();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->geometry(), window->rect());
    ASSERT_TRUE(named(overlay, "popupCancel") && named(overlay, "popupConfirm"));
    // The panel is the kit's styled view with the panel's colours.
    auto *panel = qobject_cast<CustomView *>(PopupManager::shared().popupView());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->cornerRadius(), 10);
    EXPECT_EQ(panel->borderWidth(), 1);
    EXPECT_EQ(panel->backgroundColor(), PopupPalette{}.panel);
    EXPECT_EQ(panel->borderColor(), PopupPalette{}.border);

    // A click on the dimmed area reaches nothing below.
    clickBelow();
    EXPECT_EQ(belowClicks, 0);

    QTest::mouseClick(named(overlay, "popupConfirm"), Qt::LeftButton);
    EXPECT_EQ(order, QStringList{"confirm"}); // at once, before the fade
    QApplication::processEvents();
    // Fading out: the window works again although the overlay is still there.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(spinUntil([] { return !PopupManager::shared().backgroundView(); }, std::chrono::seconds(3)));
    clickBelow();
    EXPECT_EQ(belowClicks, 1);
}

TEST_F(PopupManagerTest, OneButtonWithoutCancelTitle) {
    for (const std::optional<QString> &cancel :
         {std::optional<QString>(), std::optional<QString>(QString())}) {
        int confirms = 0;
        PopupManager::shared().show("T", "M", cancel, "Ok", PopupPalette{}, {}, [&] { ++confirms; });
        QWidget *overlay = PopupManager::shared().backgroundView();
        ASSERT_TRUE(overlay);
        EXPECT_FALSE(named(overlay, "popupCancel"));
        QTest::mouseClick(named(overlay, "popupConfirm"), Qt::LeftButton);
        EXPECT_EQ(confirms, 1);
        ASSERT_TRUE(
            spinUntil([] { return !PopupManager::shared().backgroundView(); }, std::chrono::seconds(3)));
    }
}

// Titles and messages of one to several lines show whole: the label is as
// tall as its text laid out at the panel's width, and the panel holds it.
TEST_F(PopupManagerTest, LongTextsShowWhole) {
    const QString line = QStringLiteral("Automatic protocol selection picks the best protocol for your network. ");
    for (const int lines : {1, 3, 6}) {
        SCOPED_TRACE(lines);
        const QString message = line.repeated(lines).trimmed();
        PopupManager::shared().show(QStringLiteral("Choose Protocol Manually?"), message, QStringLiteral("Cancel"),
                                    QStringLiteral("Ok"), PopupPalette{}, {}, {});
        QWidget *overlay = PopupManager::shared().backgroundView();
        ASSERT_TRUE(overlay);
        QApplication::processEvents();
        auto *label = qobject_cast<QLabel *>(named(overlay, "popupMessage"));
        ASSERT_TRUE(label);
        QTextDocument laidOut;
        laidOut.setDocumentMargin(0);
        laidOut.setDefaultFont(label->font());
        laidOut.setHtml(label->text());
        laidOut.setTextWidth(label->width());
        EXPECT_GE(label->height(), int(laidOut.size().height())) << "the message is cut";
        QWidget *panel = named(overlay, "popupPanel");
        ASSERT_TRUE(panel);
        EXPECT_TRUE(panel->rect().contains(QRect(label->mapTo(panel, QPoint(0, 0)), label->size())));
        PopupManager::shared().dismiss();
        ASSERT_TRUE(spinUntil([] { return !PopupManager::shared().backgroundView(); }, std::chrono::seconds(3)));
    }
}

TEST_F(PopupManagerTest, ASecondPopupReplacesTheFirstOverlay) {
    PopupManager::shared().show("First", "M", std::nullopt, "OK", PopupPalette{}, {}, {});
    QPointer<QWidget> first = PopupManager::shared().backgroundView();
    PopupManager::shared().show("Second", "M", std::nullopt, "OK", PopupPalette{}, {}, {});
    QApplication::processEvents();
    EXPECT_TRUE(!first || !first->isVisible());
    int overlays = 0;
    for (QWidget *child : window->findChildren<QWidget *>("popupOverlay", Qt::FindDirectChildrenOnly))
        overlays += child->isVisible();
    EXPECT_EQ(overlays, 1);
}

TEST_F(PopupManagerTest, NoWindowDrawsNothingAndKeepsTheEarlierActions) {
    int confirms = 0;
    PopupManager::shared().show("T", "M", std::nullopt, "OK", PopupPalette{}, {}, [&] { ++confirms; });
    window->hide();
    PopupManager::shared().show("T2", "M2", std::nullopt, "OK", PopupPalette{}, {}, [] { FAIL(); });
    PopupManager::shared().handleConfirm();
    EXPECT_EQ(confirms, 1);
}

} // namespace
} // namespace vorlan::ui

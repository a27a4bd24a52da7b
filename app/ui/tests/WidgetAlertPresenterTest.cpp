// The widget presenter: where a dialog goes (caller's window, first window,
// no window at all), one answer per dialog, the stop code for a sheet ended
// from outside, the theme colour and the accessory.
#include "app/ui/WidgetAlertPresenter.h"
#include "app/ui/Sheet.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vorlan::ui {
namespace {

QMessageBox *visibleBox() {
    for (QWidget *w : QApplication::allWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) return box;
    return nullptr;
}

AlertRequest request(QStringList buttons = {"One", "Two"}) {
    AlertRequest r;
    r.identifier = "test";
    r.title = "Title <b>";
    r.message = "Message";
    r.buttons = std::move(buttons);
    r.themedFirstButton = true;
    return r;
}

TEST(WidgetAlertPresenter, WithoutAnyWindowTheDialogStillShowsAndAnswers) {
    ASSERT_EQ(firstWindow(), nullptr);
    WidgetAlertPresenter presenter;
    QList<int> answers;
    presenter.present(request(), [&](int r) { answers << r; });
    QMessageBox *box = visibleBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    QTest::mouseClick(box->buttons().at(1), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(answers, QList<int>{1001});
}

TEST(WidgetAlertPresenter, CallersWindowOrFirstWindowAndOneAnswer) {
    QWidget first;
    first.show();
    auto other = std::make_unique<QWidget>();
    other->show();
    WidgetAlertPresenter presenter;
    QList<int> answers;

    AlertRequest onOther = request();
    onOther.window = other.get();
    presenter.present(onOther, [&](int r) { answers << r; });
    QMessageBox *box = visibleBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), other.get());
    EXPECT_FALSE(box->buttons().at(0)->styleSheet().isEmpty()); // theme colour on the first button
    EXPECT_TRUE(box->buttons().at(1)->styleSheet().isEmpty());
    EXPECT_EQ(box->text(), "<b>Title &lt;b&gt;</b>");
    QTest::mouseClick(box->buttons().at(0), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(answers, QList<int>{1000});

    // The caller's window is gone: the first window takes the sheet.
    AlertRequest gone = request();
    gone.window = other.get();
    other.reset();
    presenter.present(gone, [&](int r) { answers << r; });
    box = visibleBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->parentWidget(), &first);

    // Ended from outside: the stop code, once.
    presenter.dismissAttachedSheet();
    QApplication::processEvents();
    EXPECT_EQ(answers, (QList<int>{1000, kAlertStopResponse}));
}

TEST(WidgetAlertPresenter, AccessorySitsAboveTheButtons) {
    QWidget first;
    first.show();
    WidgetAlertPresenter presenter;
    auto *accessory = new QLabel("10");
    AlertRequest r = request();
    r.accessory = accessory;
    presenter.present(r, {});
    QMessageBox *box = visibleBox();
    ASSERT_TRUE(box);
    QApplication::processEvents();
    EXPECT_TRUE(accessory->isVisible());
    EXPECT_LT(accessory->mapTo(box, QPoint(0, 0)).y(), box->buttons().at(0)->mapTo(box, QPoint(0, 0)).y());
    box->reject();
}

} // namespace
} // namespace vorlan::ui

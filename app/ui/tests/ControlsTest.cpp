// Styled views, buttons and text fields offscreen: what each property does to
// the drawn layer, hover images and cursor, the count badge, focus callbacks
// and toast timing.
#include "app/ui/Buttons.h"
#include "app/ui/Images.h"
#include "app/ui/Palette.h"
#include "app/ui/StyledViews.h"
#include "app/ui/TextFields.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace vorlan::ui::testing {
namespace {

// Runs the event loop until the condition holds or the time is up. The condition is asked once
// more at the end, so a change made by the last round of events still counts. Given a condition
// that stays false, it becomes a plain wait during which timers and animations go on.
bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer clock;
    clock.start();
    // A round is capped at about ten milliseconds, so the clock is looked at again even while
    // events keep coming.
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Sends the enter or leave event straight to the widget, so no real pointer has to move and the
// widget need not be shown. sendEvent returns after delivery, so callers can check the effect on
// their next line.
void hover(QWidget *w, bool in) {
    if (in) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

// Stands in for comparing icons: copies of one icon share a cache key, so equal keys mean the
// button holds the very icon it was given. An empty icon counts as 0.
qint64 iconKey(const QIcon &icon) {
    return icon.isNull() ? 0 : icon.cacheKey();
}

// The top flag gives mask 12 and the bottom flag gives 3. With both on the result is 12, the same
// as for the top alone, although the bottom flag is assigned last.
TEST(StyledViewsTest, CornerFlagsChooseTheMaskAndTheLastMaskStays) {
    struct Case {
        bool top, bottom;
        int mask;
    };
    for (const Case c : {Case{true, true, 12}, Case{true, false, 12}, Case{false, true, 3}}) {
        CustomView view;
        CustomStackView stack;
        // Assigning by name goes through Qt's property system, so the names are tested as well. A
        // name the class does not declare would merely become a dynamic property and leave the
        // layer as it was.
        view.setProperty("cornerRadius", 8.0);
        stack.setProperty("cornerRadius", 8.0);
        view.setProperty("topCorners", c.top);
        view.setProperty("bottomCorners", c.bottom);
        stack.setProperty("topCorners", c.top);
        stack.setProperty("bottomCorners", c.bottom);
        EXPECT_EQ(view.layer().cornerMask, c.mask);
        EXPECT_EQ(stack.layer().cornerMask, c.mask);
        // Both flags off again: only the radius follows.
        view.setBottomCorners(false);
        view.setTopCorners(false);
        view.setCornerRadius(4);
        // In the third row the mask is still 3 here with both flags off, so a mask on the layer
        // does not prove that a flag is on.
        EXPECT_EQ(view.layer().cornerMask, c.mask);
        EXPECT_EQ(view.layer().cornerRadius, 4);
    }
    CustomView view;
    view.setProperty("backgroundColor", QColor(Qt::red));
    view.setProperty("opacity", 0.5);
    // Called by hand because the view is not shown, so no paint pass can be counted on to refresh
    // the layer.
    view.updateLayer();
    EXPECT_EQ(view.layer().backgroundColor, QColor(Qt::red));
    EXPECT_EQ(view.layer().alpha, 0.5);
    view.setBackgroundColor(QColor()); // none: no plate at the next refresh
    view.updateLayer();
    EXPECT_FALSE(view.layer().backgroundColor.isValid());
}

TEST(StyledViewsTest, ShadowsStayWhenTurnedOffAndFollowTheirProperties) {
    CustomView view;
    // Set before there is a shadow, so the view has to keep the radius and use it when the shadow
    // is turned on below.
    view.setShadowRadius(6);
    EXPECT_EQ(view.graphicsEffect(), nullptr); // nothing until asked
    view.setShouldAddShadow(true);
    auto *effect = qobject_cast<QGraphicsDropShadowEffect *>(view.graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // The blur is twice the radius: 6 gives 12.
    EXPECT_EQ(effect->blurRadius(), 12);
    view.setShadowOffset(QSizeF(2, 3));
    // The height changes sign because y grows downwards in Qt: a height of 3 moves the shadow up
    // by 3.
    EXPECT_EQ(effect->offset(), QPointF(2, -3));
    view.setShouldAddShadow(false);
    // Comparing pointers shows that the same effect object stays installed, not that a new one
    // took its place.
    EXPECT_EQ(view.graphicsEffect(), effect);
    EXPECT_TRUE(view.layer().shadow);

    CustomBoxView box;
    box.setIsAddShadow(true);
    box.setIsAddShadow(false);
    EXPECT_EQ(box.layer().borderWidth, 0.5);
    EXPECT_NE(box.graphicsEffect(), nullptr);
}

TEST(StyledViewsTest, GradientViewHoldsOneGradientAndSolidModeDropsIt) {
    CustomGradientView view;
    view.setProperty("color1red", 1.0);
    view.setProperty("color2blue", 1.0);
    view.setProperty("cornerRadius", 9.0);
    view.setProperty("borderWidth", 2.0);
    // Five passes at widths 100 to 104. If a pass added a gradient without replacing the earlier
    // one, the count below would be 5 instead of 1.
    for (int i = 0; i < 5; ++i) {
        view.resize(100 + i, 40);
        view.layoutPass();
    }
    EXPECT_EQ(view.gradientLayerCount(), 1);
    // Just one component of each colour was assigned, so this also fixes the defaults: the other
    // components are 0 and the colours are opaque.
    EXPECT_EQ(view.gradientColors(), (QList<QColor>{QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(0, 0, 1)}));
    view.setProperty("isSolidColor", true);
    view.setProperty("bgColor", QColor(Qt::green));
    view.layoutPass();
    EXPECT_EQ(view.gradientLayerCount(), 0);
    EXPECT_EQ(view.layer().backgroundColor, QColor(Qt::green));
    // Radius and border were assigned in gradient mode and have to carry over to the solid layer.
    EXPECT_EQ(view.layer().cornerRadius, 9);
    EXPECT_EQ(view.layer().borderWidth, 2);
}

// The box ignores the assigned background: red goes in, and the theme's colour is what reaches the
// layer.
TEST(StyledViewsTest, BoxTwoPaintsBottomColourRoundedByTwelve) {
    CustomBoxView2 box;
    box.setProperty("backgroundColor", QColor(Qt::red));
    box.updateLayer();
    EXPECT_EQ(box.layer().backgroundColor, themeColor(QStringLiteral("BottomColor")));
    EXPECT_EQ(box.layer().cornerRadius, 12);
    // Both corner pairs are rounded without any flag being assigned, and here they add up: 12 for
    // the top and 3 for the bottom make 15.
    EXPECT_EQ(box.layer().cornerMask, 15);
    box.setBottomCorners(false);
    EXPECT_EQ(box.layer().cornerMask, 12);
    box.setTopCorners(false);
    // With both flags off the radius itself drops to 0, unlike CustomView, which keeps its last
    // mask and still follows the radius.
    EXPECT_EQ(box.layer().cornerRadius, 0);
}

TEST(StyledViewsTest, ImageViewCornersOnlyThroughTheShadowStep) {
    CustomImageView image;
    image.setCornerRadius(6);
    image.applyShadowAndCorners();
    EXPECT_FALSE(image.layer().masksToBounds); // a radius without a flag rounds nothing
    image.setTopCorners(true);
    image.setBottomCorners(true);
    EXPECT_FALSE(image.layer().masksToBounds); // waits for the step
    // A change of look re-applies it even with shouldAddShadow off.
    QEvent change(QEvent::PaletteChange);
    QApplication::sendEvent(&image, &change);
    EXPECT_TRUE(image.layer().masksToBounds);
    EXPECT_EQ(image.layer().cornerMask, 15);
    EXPECT_EQ(image.layer().cornerRadius, 6);
    // The alpha reaches the layer on assignment, without waiting for the step the corners need.
    image.setProperty("alphaVal", 0.4);
    EXPECT_EQ(image.layer().alpha, 0.4);
}

TEST(StyledViewsTest, ToastFadesInStaysAndRemovesItself) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    // The QPointer turns null when the toast is deleted, which lets the test watch the removal
    // without touching a dead object.
    QPointer<ToastView> toast = ToastView::present(&window, QStringLiteral("Link copied"), 200);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->messageLabel()->text(), QStringLiteral("Link copied"));
    EXPECT_TRUE(toast->isVisible());
    // Still up after the fade-in and most of its time; gone soon after the fade-out.
    waitFor([] { return false; }, ToastView::kFadeMilliseconds + 100);
    EXPECT_TRUE(toast);
    // Two seconds is just the upper limit; the wait ends as soon as the toast is gone.
    EXPECT_TRUE(waitFor([&] { return toast.isNull(); }, 2000));
    EXPECT_EQ(ToastView::present(nullptr, QStringLiteral("x")), nullptr);

    // A long text stays 10 points inside the toast's sides.
    ToastView wide(
        QStringLiteral("Your invite link is copied to the clipboard, share it with a friend ").repeated(4));
    wide.resize(300, 60);
    wide.show();
    // Lets the pending show and layout events run, so that the label's geometry is settled before
    // it is measured.
    QApplication::processEvents();
    EXPECT_GE(wide.messageLabel()->geometry().left(), 10);
    EXPECT_LE(wide.messageLabel()->geometry().right(), 300 - 10);
}

TEST(ButtonsTest, HoverImagesOnlyOnceHoverableIsAssigned) {
    const QIcon normal = Images::icon(QStringLiteral("ic_fav_unselected"));
    const QIcon hovered = Images::icon(QStringLiteral("ic_fav"));
    VLButton button;
    button.setProperty("normalImage", normal);
    button.setProperty("hoverImage", hovered);
    // The button starts with its normal image set by hand, so the first check can tell an
    // untouched icon from a swapped one.
    button.setIcon(normal);
    hover(&button, true);
    EXPECT_EQ(iconKey(button.icon()), iconKey(normal)); // the default alone tracks nothing
    button.setProperty("hoverable", true);
    hover(&button, true);
    EXPECT_EQ(iconKey(button.icon()), iconKey(hovered));
    hover(&button, false);
    EXPECT_EQ(iconKey(button.icon()), iconKey(normal));
    // Without a hover image the image clears while the pointer is over it.
    button.setHoverImage(QIcon());
    hover(&button, true);
    EXPECT_TRUE(button.icon().isNull());
    hover(&button, false);
    button.setProperty("hoverable", false);
    // A hover image is present again, so the check below fails if turning hoverable off did not
    // stop the swapping.
    button.setHoverImage(hovered);
    hover(&button, true);
    EXPECT_EQ(iconKey(button.icon()), iconKey(normal));
}

TEST(ButtonsTest, PointingCursorRevertOnClickAndTitleColour) {
    VLButton button;
    button.setProperty("pointingHandCursor", true);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.setProperty("pointingHandCursor", false);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);

    const QIcon normal = Images::icon(QStringLiteral("ic_fav_unselected"));
    button.setNormalImage(normal);
    button.setProperty("revertOnClick", true);
    button.setIcon(Images::icon(QStringLiteral("ic_fav")));
    // Differs from the 0 of an empty icon, so a handler that did not run cannot pass for one that
    // saw no image.
    qint64 seenDuringAction = -1;
    QObject::connect(&button, &QPushButton::clicked, [&] { seenDuringAction = iconKey(button.icon()); });
    // click() emits clicked before it returns. The handler reads the icon at that moment, which
    // shows that the normal image is back before the action runs and not just afterwards.
    button.click();
    EXPECT_EQ(seenDuringAction, iconKey(normal));

    button.setProperty("title", QStringLiteral("Plain"));
    EXPECT_EQ(button.text(), QStringLiteral("Plain"));
    // A title alone leaves the style sheet empty; the sheet appears once a colour has been given.
    EXPECT_TRUE(button.styleSheet().isEmpty());
    button.setProperty("titleColor", QColor(Qt::red));
    button.setProperty("title", QStringLiteral("Coloured"));
    EXPECT_EQ(button.property("title").toString(), QStringLiteral("Coloured"));
    // Alpha comes first in this notation: ff for opaque, then ff0000 for red. The title was
    // changed after the colour, so the colour has to survive a new title.
    EXPECT_TRUE(button.styleSheet().contains(QStringLiteral("#ffff0000")));
    EXPECT_TRUE(button.styleSheet().contains(QStringLiteral("text-align: center")));
}

TEST(ButtonsTest, CountBadgeShowsUpdatesAndGoes) {
    TabButton tab;
    tab.resize(120, 36);
    EXPECT_EQ(tab.boxCount(), nullptr);
    tab.setProperty("count", qint64(3));
    ASSERT_NE(tab.boxCount(), nullptr);
    QFrame *box = tab.boxCount();
    EXPECT_EQ(tab.labelCount()->text(), QStringLiteral("3"));
    // The badge is 22 square and ends 10 before the right edge, so x is 120 - 10 - 22 = 88. It is
    // centred in the height: (36 - 22) / 2 = 7.
    EXPECT_EQ(box->geometry(), QRect(120 - 10 - 22, 7, 22, 22));
    tab.setProperty("count", qint64(5));
    EXPECT_EQ(tab.boxCount(), box); // the same box
    EXPECT_EQ(tab.labelCount()->text(), QStringLiteral("5"));
    tab.setProperty("count", qint64(0));
    EXPECT_EQ(tab.boxCount(), nullptr);
    EXPECT_EQ(tab.labelCount(), nullptr);
    // QLabel is a QFrame too, so this covers both the box and its label. No events run in between,
    // so they must leave the tab at once; a deleteLater() alone would still show them here.
    EXPECT_TRUE(tab.findChildren<QFrame *>().isEmpty());
    tab.setCount(2);
    // A negative count removes the badge just as zero does.
    tab.setCount(-4);
    EXPECT_EQ(tab.boxCount(), nullptr);
}

TEST(ButtonsTest, TabButtonLookWaitsForSelectedAndImagesApplyAtOnce) {
    TabButton tab;
    const QIcon leading = Images::icon(QStringLiteral("radioInactive"));
    const QIcon selectedLeading = Images::icon(QStringLiteral("radioActive"));
    tab.setProperty("titleColor", QColor(Qt::gray));
    tab.setProperty("selectedTitleColor", QColor(Qt::white));
    tab.setProperty("selectedBackgroundColor", QColor(Qt::blue));
    EXPECT_FALSE(tab.paintedTitleColor().isValid()); // nothing until `selected` is assigned
    tab.setProperty("leadingImage", leading);
    EXPECT_EQ(iconKey(tab.icon()), iconKey(leading));
    // Stored for later, since the tab is not selected; the icon changes when the state does.
    tab.setProperty("selectedLeadingImage", selectedLeading); // not the current state
    EXPECT_EQ(iconKey(tab.icon()), iconKey(leading));
    tab.setProperty("selected", true);
    EXPECT_EQ(tab.paintedTitleColor(), QColor(Qt::white));
    EXPECT_EQ(tab.paintedBackgroundColor(), QColor(Qt::blue));
    EXPECT_EQ(iconKey(tab.icon()), iconKey(selectedLeading));
    EXPECT_EQ(tab.font().weight(), QFont::Medium);
    tab.setProperty("selectedTitleColor", QColor(Qt::yellow));
    EXPECT_EQ(tab.paintedTitleColor(), QColor(Qt::white)); // until the next assignment
}

TEST(ButtonsTest, GradientIsAddedOnceHoweverOftenItIsAsked) {
    CustomButton button;
    button.resize(100, 40);
    button.setProperty("enableGradient", true);
    button.setProperty("enableGradient", true);
    // Asking twice must not stack a second gradient on the first.
    EXPECT_EQ(button.gradientLayerCount(), 1);
    button.setProperty("roundCorners", true);
    // No radius was assigned, so 4 is the button's own default.
    EXPECT_EQ(button.layer().cornerRadius, 4);
}

TEST(ButtonsTest, SupportButtonPaintsWhatItsOwnerChose) {
    SupportButton button;
    EXPECT_EQ(button.currentColor(), QColor(Qt::transparent));
    button.setProperty("round", 6.0);
    button.setProperty("roundCorners", true);
    EXPECT_EQ(button.layer().cornerRadius, 6);
    button.setProperty("selectedColor", QColor(Qt::blue));
    // The selected colour is just stored; the owner has to copy it into the current colour before
    // it is painted.
    button.setCurrentColor(button.selectedColor());
    button.resize(60, 30);
    const QImage painted = button.grab().toImage();
    // The middle of the 60 by 30 button, well clear of the corners rounded by 6.
    EXPECT_EQ(QColor(painted.pixel(30, 15)), QColor(Qt::blue));
}

TEST(ButtonsTest, TabViewTitleFollowsSelectionWithOrWithoutUnderline) {
    for (bool withUnderline : {true, false}) {
        CustomTabView tab;
        auto *title = new QLabel(QStringLiteral("All"), &tab);
        // The tab is told nothing about its parts except through their parent and their tag: 2 for
        // the title, 1 for the underline.
        title->setProperty("tag", 2);
        QWidget *underline = nullptr;
        if (withUnderline) {
            underline = new QWidget(&tab);
            underline->setProperty("tag", 1);
        }
        // isVisible() is true only when the parents are shown as well, so the tab has to be shown
        // before the underline is checked.
        tab.show();
        tab.setIsSelected(true);
        EXPECT_TRUE(title->styleSheet().contains(Palette::css(themeColor(QStringLiteral("white")))));
        if (underline) EXPECT_TRUE(underline->isVisible());
        tab.setIsSelected(false);
        EXPECT_TRUE(title->styleSheet().contains(Palette::css(themeColor(QStringLiteral("TabTextColor")))));
        if (underline) EXPECT_FALSE(underline->isVisible());
    }
}

TEST(TextFieldsTest, FocusCallbacksRunAlsoWhenFocusIsRefused) {
    QWidget window;
    auto *field = new CustomTextField(&window);
    window.show();
    int focused = 0, unfocused = 0;
    field->onFocus = [&] { ++focused; };
    field->onUnfocus = [&] { ++unfocused; };
    // A disabled widget cannot take focus. The request reports false, yet the callback runs and
    // the window's caret colour is set.
    field->setEnabled(false);
    EXPECT_FALSE(field->becomeFirstResponder());
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(windowCaretColor(&window), themeColor(QStringLiteral("CaretColor")));
    field->setEnabled(true);
    // Qt gives keyboard focus to a widget in the active window, so the window is activated before
    // the second request.
    window.activateWindow();
    field->becomeFirstResponder();
    EXPECT_EQ(focused, 2); // once per request, not again for the focus event it causes
    EXPECT_TRUE(field->resignFirstResponder());
    EXPECT_EQ(unfocused, 1);

    // Outside any window: the callback runs, no caret colour is set anywhere.
    CustomTextField loose;
    int looseFocus = 0;
    loose.onFocus = [&] { ++looseFocus; };
    EXPECT_FALSE(loose.becomeFirstResponder());
    EXPECT_EQ(looseFocus, 1);
    EXPECT_FALSE(windowCaretColor(&loose).isValid());
}

TEST(TextFieldsTest, CursorColourGoesToTheFirstWindowOnly) {
    VLTextField early;
    early.setProperty("cursorColor", QColor(Qt::green)); // no window yet
    QWidget window;
    auto *field = new VLTextField(&window);
    auto *other = new VLTextField(&window);
    window.show();
    EXPECT_FALSE(windowCaretColor(&window).isValid()); // not applied later
    field->setProperty("cursorColor", QColor(Qt::red));
    EXPECT_EQ(windowCaretColor(&window), QColor(Qt::red)); // shared by the window's fields
    Q_UNUSED(other);
    field->setCursorColor(QColor());
    EXPECT_EQ(windowCaretColor(&window), QColor(Qt::red)); // none only stores
}

TEST(TextFieldsTest, PlaceholderColourAndCentredText) {
    VLTextFieldCell cell;
    cell.setPlaceholderText(QStringLiteral("Search"));
    cell.setProperty("placeholderTextColor", QColor(Qt::magenta));
    EXPECT_EQ(cell.shownPlaceholderColor(), QColor(Qt::magenta));
    EXPECT_EQ(cell.placeholderText(), QStringLiteral("Search"));
    VLTextFieldCell empty;
    // A colour without a placeholder must not bring any text into being.
    empty.setPlaceholderTextColor(QColor(Qt::magenta));
    EXPECT_TRUE(empty.placeholderText().isEmpty());

    struct Case {
        QRect drawing;
        int natural;
        QRect expected;
    };
    // The first case centres the text: (30 - 16) / 2 = 7. In the second it fits exactly and keeps
    // its y of 2. In the third the text is taller than the space, and the rectangle comes back
    // unchanged instead of starting at -2.
    for (const Case &c : {Case{QRect(0, 0, 100, 30), 16, QRect(0, 7, 100, 16)},
                          Case{QRect(0, 2, 100, 16), 16, QRect(0, 2, 100, 16)},
                          Case{QRect(0, 0, 100, 12), 16, QRect(0, 0, 100, 12)}})
        EXPECT_EQ(VLTextFieldCell::centredRect(c.drawing, c.natural), c.expected);
}

} // namespace
} // namespace vorlan::ui::testing

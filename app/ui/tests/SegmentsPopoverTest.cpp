// The segmented control (titles, index clamping, clicks and their one-second
// lockout), the popover flows and the transitions' end callbacks.
#include "app/ui/CustomSegmentedControl.h"
#include "app/ui/Palette.h"
#include "app/ui/PopOver.h"
#include "app/ui/Transitions.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

namespace vorlan::ui::testing {
namespace {

// Runs the event loop until the condition holds or the time is up, so timers, animations and
// deferred deletes can proceed. The condition is evaluated again for the result, so it must stand
// repeated calls. A condition that is constantly false turns this into a fixed wait.
bool waitUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Notifications of one name seen by a test: their user information.
struct Seen {
    // The handler captures this, so a Seen must stay where it was built; a copy or a move would
    // leave the observer writing to the old object.
    explicit Seen(const char *name)
        : token(platform::NotificationCenter::defaultCenter().addObserver(
              QString::fromLatin1(name), [this](const platform::Notification &n) { infos << n.userInfo; })) {}
    // Declared before the token, so the list exists before the observer is added and is destroyed
    // after the token.
    QList<QVariantMap> infos;
    platform::ObserverToken token;
};

// Empty pieces are dropped before trimming, not after: "a,,b" gives two titles, but the blank
// piece in "a,  ,b" survives the drop and is then trimmed to an empty title, giving three. A lone
// comma has two empty pieces and so gives none.
TEST(SegmentedControlTest, TitlesSplitOnCommasDropEmptyPiecesAndTrim) {
    struct Case {
        QString text;
        QStringList titles;
    };
    for (const Case &c :
         {Case{QStringLiteral("VPN, App"), {QStringLiteral("VPN"), QStringLiteral("App")}},
          Case{QStringLiteral("a,,b"), {QStringLiteral("a"), QStringLiteral("b")}},
          Case{QStringLiteral("a,  ,b"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
          Case{QStringLiteral(" \tone\t , two "), {QStringLiteral("one"), QStringLiteral("two")}},
          Case{QString(), {}}, Case{QStringLiteral(","), {}}})
        EXPECT_EQ(CustomSegmentedControl::parseTitles(c.text), c.titles) << c.text.toStdString();
}

TEST(SegmentedControlTest, DefaultTwoSegmentsNeverNegativeWidthAndNoRebuildForTheSameTitles) {
    // At width 0 the segment formula gives 0 / 2 − 2 = −2, which must be held at zero.
    CustomSegmentedControl control; // 0 wide: before any layout
    ASSERT_EQ(control.segments().size(), 2);
    for (QLabel *label : control.segments())
        EXPECT_GE(label->width(), 0);
    EXPECT_EQ(control.layer().cornerRadius, 17);
    // The label pointers are compared, so creating new labels for unchanged titles would show even
    // if their texts were equal.
    const auto before = control.segments();
    control.setProperty("segmentsTitles", control.segmentsTitles());
    EXPECT_EQ(control.segments(), before);
    control.resize(300, 50);
    control.show();
    QApplication::processEvents();
    // Segment width 300 / 2 − 2; labels and indicator share one centre line.
    EXPECT_EQ(control.segments().at(1)->geometry(), QRect(148, 5, 148, 40));
    // The shared centre is y = 25: 5 + 40 / 2 for the labels and 10 + 30 / 2 for the indicator.
    EXPECT_EQ(control.selectionIndicator()->geometry(), QRect(2, 10, 148, 30));
    QWidget *indicator = control.selectionIndicator();
    control.setSegmentsTitles(QStringLiteral("A, B, C"));
    EXPECT_EQ(control.segments().size(), 3);
    EXPECT_EQ(control.selectionIndicator(), indicator); // added once, kept
}

TEST(SegmentedControlTest, IndexClampsAndAnInRangeChangeRecolours) {
    CustomSegmentedControl control;
    control.resize(300, 50);
    // Set through the property system with a qint64, the index's own type, rather than through the
    // setter.
    control.setProperty("selectedSegmentIndex", qint64(1));
    EXPECT_EQ(control.selectedSegmentIndex(), 1);
    EXPECT_EQ(control.segmentTextColor(1), themeColor(QStringLiteral("SettingsSegmentedSelectedTextColor")));
    EXPECT_EQ(control.segmentTextColor(0),
              themeColor(QStringLiteral("SettingsSegmentedUnSelectedTextColor")));
    control.setSelectedSegmentIndex(7);
    EXPECT_EQ(control.selectedSegmentIndex(), 1);
    // From index 1 a negative value moves the selection to the first segment, while 7 above ended
    // on the last one.
    control.setSelectedSegmentIndex(-3);
    EXPECT_EQ(control.selectedSegmentIndex(), 0);
    // The palette's colours win over the properties.
    control.setNormalTextColor(Qt::red);
    EXPECT_EQ(control.segmentTextColor(1),
              themeColor(QStringLiteral("SettingsSegmentedUnSelectedTextColor")));

    // With no segments there is no last index to clamp to: the index stays 0 and the indicator is
    // not moved.
    CustomSegmentedControl empty;
    empty.setSegmentsTitles(QString());
    EXPECT_TRUE(empty.segments().isEmpty());
    const QRect indicator = empty.selectionIndicator()->geometry();
    empty.setSelectedSegmentIndex(4);
    EXPECT_EQ(empty.selectedSegmentIndex(), 0);
    EXPECT_EQ(empty.selectionIndicator()->geometry(), indicator);
}

TEST(SegmentedControlTest, ClicksPostTheSectionOnceAndLockTheSegmentForASecond) {
    Seen posts(CustomSegmentedControl::kSwitchNotification);
    CustomSegmentedControl control;
    control.resize(300, 50);
    QList<qint64> picked;
    control.onSegmentSelected = [&](qint64 index) { picked << index; };
    QLabel *vpn = control.segments().at(0), *app = control.segments().at(1);

    // This click posts nothing and does not lock the segment either, since the click on vpn two
    // calls later is accepted.
    control.segmentClicked(vpn); // already selected
    EXPECT_TRUE(posts.infos.isEmpty());
    control.segmentClicked(app);
    // The lockout belongs to one segment, not to the control: vpn answers right after app was
    // clicked, while the second click on app is dropped and leaves index 0 selected.
    control.segmentClicked(vpn);
    control.segmentClicked(app); // within the second: ignored
    EXPECT_EQ(control.selectedSegmentIndex(), 0);
    EXPECT_EQ(picked, (QList<qint64>{1, 0}));
    ASSERT_EQ(posts.infos.size(), 2);
    EXPECT_EQ(posts.infos.at(0), (QVariantMap{{QStringLiteral("section"), QStringLiteral("app")}}));
    EXPECT_EQ(posts.infos.at(1), (QVariantMap{{QStringLiteral("section"), QStringLiteral("vpn")}}));

    // A fixed wait past the lockout, with 100 ms to spare. It keeps processing events, so a
    // lockout ended by a timer can end.
    waitUntil([] { return false; }, CustomSegmentedControl::kClickLockoutMilliseconds + 100);
    control.segmentClicked(app);
    EXPECT_EQ(control.selectedSegmentIndex(), 1);
    EXPECT_EQ(posts.infos.size(), 3);
}

TEST(PopOverTest, DimsWithoutAFlowAndHostsTheSortViewWithOne) {
    // The window comes first so that the popovers are destroyed before it. A widget leaves its
    // parent when destroyed, so the window never tries to delete one of these stack objects as its
    // child.
    QWidget window;
    window.resize(500, 400);
    window.show();
    PopOver dim;
    showViewInFirstWindow(&dim);
    EXPECT_EQ(dim.parentWidget(), &window);
    EXPECT_EQ(dim.geometry(), window.rect());
    EXPECT_EQ(dim.shownBackground(), dim.alphaBgColor);
    EXPECT_EQ(dim.sortView(), nullptr);
    showViewInFirstWindow(&dim); // a second time adds nothing
    EXPECT_EQ(window.findChildren<PopOver *>().size(), 1);
    dim.hide(); // gone from the screen: out of the window's tree
    EXPECT_EQ(dim.parentWidget(), nullptr);

    // This case must come before SortView is registered below; afterwards the same flow would find
    // a view. The background is transparent even though there is nothing to host.
    PopOver unregistered; // nobody registered a sort view: the flow shows nothing
    unregistered.popOverFlow = PopOver::PopOverFlow::sort;
    showViewInFirstWindow(&unregistered);
    EXPECT_EQ(unregistered.sortView(), nullptr);
    EXPECT_EQ(unregistered.shownBackground(), QColor(Qt::transparent));
    unregistered.hide();

    registerViewFactory(QStringLiteral("SortView"), [] {
        auto *view = new QWidget;
        view->setFixedSize(120, 60);
        return view;
    });
    PopOver sort;
    sort.popOverFlow = PopOver::PopOverFlow::sort;
    showViewInFirstWindow(&sort);
    EXPECT_EQ(sort.shownBackground(), QColor(Qt::transparent));
    ASSERT_NE(sort.sortView(), nullptr);
    EXPECT_EQ(sort.sortView()->parentWidget(), &sort);

    // A click beside the sort view closes the popover; one on it does not.
    Seen dismiss(kDismissPopOverNotification);
    // Both clicks are sent to the popover itself, so it has to tell them apart by position: (5, 5)
    // lies outside the sort view and the centre of its geometry lies inside. The geometry is in
    // the popover's coordinates because the popover is its parent.
    QTest::mouseClick(&sort, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(&sort, Qt::LeftButton, {}, sort.sortView()->geometry().center());
    EXPECT_EQ(dismiss.infos.size(), 1);
    // Hiding the window leaves no visible one to host the next popover, which then stays without a
    // parent.
    window.hide();
    PopOver nowhere;
    showViewInFirstWindow(&nowhere); // no window: nothing
    EXPECT_EQ(nowhere.parentWidget(), nullptr);
}

TEST(PopOverTest, ViewsByClassNameOnlyWhenRegisteredAndOfTheClass) {
    // The factory is found under the class name but makes a plain QWidget, so the typed load
    // yields null. Registering the same name again replaces the factory, and the next load
    // succeeds.
    registerViewFactory(QStringLiteral("QLabel"), [] { return new QWidget; }); // not a QLabel
    EXPECT_EQ(loadView<QLabel>(), nullptr);
    registerViewFactory(QStringLiteral("QLabel"), [] { return new QLabel; });
    // The loaded view has no parent to delete it, so the caller takes ownership.
    std::unique_ptr<QLabel> view(loadView<QLabel>());
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(makeRegisteredView(QStringLiteral("AutoDialView")), nullptr);
}

// A presenter that counts what it hears.
class Presenter : public QWidget, public TransitionAnimatorNotifiable {
public:
    // Counters rather than flags, so a callback that fires twice can be told from one that fires
    // once.
    int willPresent = 0, didPresent = 0, didDismiss = 0;
    void transitionWillPresent() override { ++willPresent; }
    void transitionDidPresent() override { ++didPresent; }
    void transitionDidDismiss() override { ++didDismiss; }
};

TEST(TransitionsTest, BottomPanelCentredAtTheBottomAndDismissedOnce) {
    Presenter presenter;
    presenter.resize(400, 300);
    presenter.show();
    // The panel becomes a child of the presenter while this pointer still owns it. Being declared
    // later, it is destroyed first and leaves the presenter before that deletes its children.
    auto panel = std::make_unique<QWidget>();
    panel->setFixedSize(200, 80);
    BottomAnimationSegue segue;
    segue.perform(&presenter, panel.get());
    EXPECT_EQ(presenter.willPresent, 1);
    // The will-present callback has run by the time perform() returns; the did-present one comes
    // from the event loop when the animation ends.
    ASSERT_TRUE(waitUntil([&] { return presenter.didPresent == 1; }, 2000));
    EXPECT_EQ(panel->parentWidget(), &presenter);
    EXPECT_TRUE(panel->isVisible());
    // Centred across, (400 − 200) / 2 = 100, and flush with the bottom, 300 − 80 = 220.
    EXPECT_EQ(panel->geometry(), QRect(100, 220, 200, 80));
    // The snapshot label may outlast the end callback for a moment, so its removal gets a wait of
    // its own.
    EXPECT_TRUE(
        waitUntil([&] { return !presenter.findChild<QLabel *>(QStringLiteral("transitionSnapshot")); }, 1000));

    segue.animator.animateDismissal(panel.get(), &presenter);
    ASSERT_TRUE(waitUntil([&] { return presenter.didDismiss == 1; }, 2000));
    // Leaves time for a second dismissal callback, which the count below would reveal.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(presenter.didDismiss, 1);
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_TRUE(
        waitUntil([&] { return !presenter.findChild<QLabel *>(QStringLiteral("transitionSnapshot")); }, 1000));
    EXPECT_TRUE(presenter.findChildren<QWidget *>().isEmpty());
}

TEST(TransitionsTest, SeguesNeedWidgetsAndKeepAnExistingParent) {
    Presenter presenter;
    QObject notAWidget;
    QWidget orphan;
    BottomAnimationSegue segue;
    // Either end not being a widget makes the segue do nothing: no callback, no new parent.
    segue.perform(&notAWidget, &orphan);
    segue.perform(&presenter, &notAWidget);
    EXPECT_EQ(presenter.willPresent, 0);
    EXPECT_EQ(orphan.parentWidget(), nullptr);

    // A destination that already sits in another widget is moved into the source.
    QWidget otherParent;
    auto *child = new QWidget(&otherParent);
    ConnectionDetailAnimationSegue detail;
    QWidget source;
    source.resize(300, 300);
    detail.perform(&source, child);
    // Presented inside the source, as a subview.
    EXPECT_EQ(child->parentWidget(), &source);
    // Taken out of the source before being deleted by hand, so the source has no child left to
    // delete.
    child->setParent(nullptr);
    delete child;
}

TEST(TransitionsTest, DetailPanelGoesBelowTheLastThreeOrBelowAllOfFewer) {
    // The counts cover none, fewer than three, exactly three and more. With five subviews the
    // panel lands at index 2 of 6, leaving 6 − 1 − 2 = 3 above it; with two it lands at the
    // bottom, below both.
    for (int count : {0, 1, 2, 3, 5}) {
        QWidget presenter;
        presenter.resize(400, 300);
        QList<QWidget *> subviews;
        for (int i = 0; i < count; ++i)
            subviews << new QWidget(&presenter);
        presenter.show();
        auto panel = std::make_unique<QWidget>();
        panel->setFixedSize(200, 100);
        ConnectionDetailAnimator animator;
        // The stacking place is settled before this call returns, as the order is read without
        // waiting; only the slide needs the event loop.
        animator.animatePresentation(panel.get(), &presenter);
        // Stacking order is the children's order: later is higher.
        QList<QWidget *> order;
        for (QObject *o : presenter.children())
            if (auto *w = qobject_cast<QWidget *>(o)) order << w;
        const auto at = order.indexOf(panel.get());
        const auto above = order.size() - 1 - at;
        EXPECT_EQ(above, std::min(count, 3)) << count;
        // This presenter is a plain QWidget without callbacks, so the end of the slide is read
        // from the geometry: 300 − 100 = 200.
        ASSERT_TRUE(waitUntil([&] { return panel->geometry().top() == 200; }, 2000)) << count;
        EXPECT_EQ(panel->geometry().left(), 100);

        animator.animateDismissal(panel.get(), &presenter);
        // The dismissal must finish inside the loop body, because animator, panel and presenter
        // are all destroyed at its end.
        ASSERT_TRUE(waitUntil([&] { return panel->parentWidget() == nullptr; }, 2000)) << count;
    }
}

} // namespace
} // namespace vorlan::ui::testing

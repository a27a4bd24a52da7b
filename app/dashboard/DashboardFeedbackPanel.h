#pragma once
// The dashboard's feedback button and the small panel it opens: the question
// with a thumbs-up and a thumbs-down, then a thank-you. The button shows while
// feedback for the on-going connection is pending; the panel opens by itself
// at connect until the user has once said the connection did what they needed.
#include "app/dashboard/DashboardFeedback.h"
#include "app/dashboard/DashboardVpn.h"
#include "platform/NotificationCenter.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace vorlan::analytics {
class EventTracker;
}

namespace vorlan::dashboard {

inline constexpr const char *kFeedbackRatingsShown = "FeedbackRatingsShown";
inline constexpr const char *kFeedbackRatingsGiven = "FeedbackRatingsGiven";
inline constexpr const char *kConnectionDetailOpen = "ConnectionDetailOpen"; // object: bool

struct FeedbackEnvironment {
    DashboardFeedbackModel::Collaborators model;
    std::shared_ptr<DashboardVpn> vpn;              // the SDK's status when it has started
    platform::NotificationCenter *center = nullptr; // default centre when null
    // The connection rating sheet on `window`; `ended` gets its return code
    // (submitted or cancelled). None: a thumbs-down shows no sheet.
    std::function<void(QWidget *window, std::function<void(int returnCode)> ended)> presentConnectionRating;
    // The tracker of the store-rating and refer-a-friend dialogs; none: untracked.
    std::function<std::shared_ptr<analytics::EventTracker>()> eventTracker;
    // How long clicks on the button are ignored after feedback.
    int lockMs = 3200;
    bool animated = true;
};

// The round button with a star.
class FeedbackStarButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FeedbackStarButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The panel. A new one is made for every opening; it reads the stores when made.
class DashboardFeedbackController : public QWidget {
    Q_OBJECT
public:
    DashboardFeedbackController(const FeedbackEnvironment &environment, QWidget *parent = nullptr);
    ~DashboardFeedbackController() override;

    QString feedbackText() const { return feedbackText_; }
    FeedbackType feedbackType() const { return type_; }
    QWidget *viewFeedback() const { return viewFeedback_; }
    QWidget *viewFeedbackGreetings() const { return viewFeedbackGreetings_; }
    QAbstractButton *thumbsUp() const { return thumbsUp_; }
    QAbstractButton *thumbsDown() const { return thumbsDown_; }
    // The panel's usual width; a narrower one wraps the question to more lines.
    static int fullWidth();
    void setPanelWidth(int width);

    void thumbsUpButtonClicked();
    void thumbsDownButtonClicked();

    // Grows out of the bottom-right corner with a spring and a small nudge.
    void animatePresentation();
    // Shrinks into the same corner, then `done` (at once when not animated).
    void animateDismissal(std::function<void()> done);
    // The running animation of the panel or of its greeting; none when still.
    QVariantAnimation *animation() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void finishFeedback();
    void showFollowUp(DashboardFeedbackModel::FollowUp followUp);
    void postNotification(const char *name);
    void startSnapshot();
    void endSnapshot();

    FeedbackEnvironment env_;
    DashboardFeedbackModel model_;
    FeedbackType type_ = FeedbackType::DO;
    QString feedbackText_;
    QWidget *card_ = nullptr;
    QWidget *viewFeedback_ = nullptr;
    QWidget *viewFeedbackGreetings_ = nullptr;
    QLabel *question_ = nullptr;
    QAbstractButton *thumbsUp_ = nullptr;
    QAbstractButton *thumbsDown_ = nullptr;
    // While the panel opens or closes it paints this picture of its card.
    QPixmap snapshot_;
    qreal scale_ = 1.0;
    qreal rotation_ = 0.0;
    QPointer<QVariantAnimation> panelAnimation_;
    QPointer<QVariantAnimation> greetingAnimation_;
    bool closing_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Where a box of `size` goes inside `bounds`: clear of every area of `clear`
// by `gap` when it can be, else over as little of them as can be, and then as
// near `preferred` (its top-left corner) as can be. `covered` is the area it
// still covers there.
struct ClearPlace {
    QPoint topLeft;
    qint64 covered = 0;
};
ClearPlace clearPlace(QSize size, QPoint preferred, const QRect &bounds, const QList<QRect> &clear, int gap);

// The button area. Its visibility follows the state table of the connection
// and the given feedback; it opens and closes the panel beside it.
class FeedbackContainerController : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackContainerController(FeedbackEnvironment environment, QWidget *parent = nullptr);
    ~FeedbackContainerController() override;

    // Whether the button area is hidden (true until a connection asks for feedback).
    bool feedbackHidden() const { return hidden_; }
    bool shouldInteract() const { return shouldInteract_; }
    QAbstractButton *feedbackButton() const { return button_; }
    // The panel while it is presented (not while it closes).
    DashboardFeedbackController *showingController() const { return showing_; }
    // The lock after feedback; clicks are handled again when it fires.
    QTimer *feedbackLock() { return &lock_; }

    void feedbackButtonClicked();
    // Opens the panel, or closes the presented one.
    void togglePanel();
    // Closes the presented panel, if any.
    void dismissPanel() { dismiss(); }
    // Areas of the parent (its coordinates) the panel must leave readable or
    // clickable, asked each time it is placed.
    void setKeepClear(std::function<QList<QRect>()> areas) { keepClear_ = std::move(areas); }
    // Where in the parent the panel belongs (the connected area); the whole
    // parent when not given or when nowhere there is clear.
    void setPlacementArea(std::function<QRect()> area) { placementArea_ = std::move(area); }
    // Places the presented panel again (what it keeps clear has changed).
    void placePanel();

protected:
    void moveEvent(QMoveEvent *event) override;

private:
    void stateChanged(const vpn::ConnectionInfo &info);
    void initialized();
    void feedbackGiven();
    void lockEnded();
    void setFeedbackHidden(bool hidden);
    void present();
    void dismiss();
    void onMain(std::function<void()> work);

    FeedbackEnvironment env_;
    FeedbackContainerModel model_;
    FeedbackStarButton *button_ = nullptr;
    QPointer<DashboardFeedbackController> showing_;
    bool hidden_ = true;
    bool shouldInteract_ = true;
    QTimer lock_;
    std::function<QList<QRect>()> keepClear_;
    std::function<QRect()> placementArea_;
    std::vector<platform::ObserverToken> tokens_;
};

} // namespace vorlan::dashboard

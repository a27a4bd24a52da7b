#pragma once
// Presenting a child screen inside its presenter's own view, with an
// animation: the bottom panels (snapshot grows in, shrinks out) and the
// connection-details panel (slides up from the bottom edge). Segues here are
// plain objects a screen performs; which screens they join is the screen's
// business.
#include <QObject>
#include <QPointer>
#include <memory>

class QWidget;

namespace vorlan::ui {

// A presenter that wants to know where a bottom transition stands.
class TransitionAnimatorNotifiable {
public:
    virtual ~TransitionAnimatorNotifiable() = default;
    virtual void transitionWillPresent() {}
    virtual void transitionDidPresent() {}
    virtual void transitionDidDismiss() {}
};

class PresentationAnimator {
public:
    virtual ~PresentationAnimator() = default;
    virtual void animatePresentation(QWidget *presented, QWidget *presenter) = 0;
    virtual void animateDismissal(QWidget *presented, QWidget *presenter) = 0;
};

class BottomAnimator : public PresentationAnimator {
public:
    static constexpr int kPresentMilliseconds = 250;
    static constexpr int kDismissMilliseconds = 150;
    static constexpr int kInset = 5;
    void animatePresentation(QWidget *presented, QWidget *presenter) override;
    void animateDismissal(QWidget *presented, QWidget *presenter) override;
};

class ConnectionDetailAnimator : public PresentationAnimator {
public:
    static constexpr int kPresentMilliseconds = 400;
    static constexpr int kDismissMilliseconds = 300;
    void animatePresentation(QWidget *presented, QWidget *presenter) override;
    void animateDismissal(QWidget *presented, QWidget *presenter) override;
};

class BottomAnimationSegue {
public:
    // Nothing happens unless both are widgets. A destination without a parent
    // becomes the source's child; the source hears transitionWillPresent.
    void perform(QObject *source, QObject *destination);
    BottomAnimator animator;
};

class ConnectionDetailAnimationSegue {
public:
    void perform(QObject *source, QObject *destination);
    ConnectionDetailAnimator animator;
};

} // namespace vorlan::ui

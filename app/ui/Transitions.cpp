/*
 * Moves a child screen into and out of its presenter's own area. A segue checks both objects,
 * adopts a destination without a parent and hands the pair to its animator. The bottom animator
 * moves a picture in place of the view and shows or releases the real view when the motion ends;
 * the connection-details animator moves the view itself. Both build their motion from the same
 * helper, and the handlers that run at the end hold guarded pointers, because a widget can be
 * destroyed while its animation runs.
 */
#include "app/ui/Transitions.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace vorlan::ui {
namespace {

// The interface is not a QObject, so this has to be a dynamic cast across to it; a presenter that
// does not implement it gives null, and callers then skip the notice.
TransitionAnimatorNotifiable *notifiable(QWidget *presenter) {
    return dynamic_cast<TransitionAnimatorNotifiable *>(presenter);
}

// The widget owns its effect, and setting a new one deletes the one before. A widget presented
// again therefore starts from the given opacity, not from where its last fade ended.
QGraphicsOpacityEffect *opacityOf(QWidget *widget, qreal start) {
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(start);
    widget->setGraphicsEffect(effect);
    return effect;
}

// A picture of the view, in an image view over the presenter.
QLabel *snapshot(QWidget *view, QWidget *presenter, const QRect &frame, qreal alpha) {
    auto *image = new QLabel(presenter);
    image->setObjectName(QStringLiteral("transitionSnapshot"));
    image->setScaledContents(true);
    image->setPixmap(view->grab());
    image->setGeometry(frame);
    opacityOf(image, alpha);
    image->show();
    image->raise();
    return image;
}

// No start values are set, so each animation begins at the value its property has when the group
// starts; callers place the widget and set its opacity first. The fade is added only when the
// widget already has an opacity effect. The group is the widget's child and dies with it.
QParallelAnimationGroup *frameAndAlpha(QWidget *view, const QRect &to, qreal alpha, int ms,
                                       QEasingCurve::Type curve) {
    auto *group = new QParallelAnimationGroup(view);
    auto *frame = new QPropertyAnimation(view, "geometry");
    frame->setDuration(ms);
    frame->setEndValue(to);
    frame->setEasingCurve(curve);
    group->addAnimation(frame);
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(view->graphicsEffect())) {
        auto *fade = new QPropertyAnimation(effect, "opacity");
        fade->setDuration(ms);
        fade->setEndValue(alpha);
        fade->setEasingCurve(curve);
        group->addAnimation(fade);
    }
    return group;
}

// Centred horizontally on the presenter.
int centredX(QWidget *presented, QWidget *presenter) {
    return (presenter->width() - presented->width()) / 2;
}

// A destination without a parent would show as a window of its own, so it is adopted and kept
// hidden until its animator shows it. One that already has a parent keeps it.
bool performable(QObject *source, QObject *destination, QWidget *&from, QWidget *&to) {
    from = qobject_cast<QWidget *>(source);
    to = qobject_cast<QWidget *>(destination);
    if (!from || !to) return false;
    if (!to->parentWidget()) {
        to->setParent(from);
        to->hide();
    }
    return true;
}

} // namespace

// y grows downwards here: "at the bottom" is presenter height − view height.

void BottomAnimator::animatePresentation(QWidget *presented, QWidget *presenter) {
    if (!presented || !presenter) return;
    presented->adjustSize();
    // A 300 by 200 view on a 400 by 600 presenter gets x = 50 and y = 400. Its picture starts 5
    // pixels in on each side, at 55, 405 and 290 by 190, and grows to the full frame.
    const QRect frame(centredX(presented, presenter), presenter->height() - presented->height(),
                      presented->width(), presented->height());
    presented->setGeometry(frame);
    QLabel *image = snapshot(presented, presenter, frame.adjusted(kInset, kInset, -kInset, -kInset), 0.25);
    auto *group = frameAndAlpha(image, frame, 1.0, kPresentMilliseconds, QEasingCurve::OutCubic);
    QPointer<QWidget> view(presented), owner(presenter);
    // The picture is the context object: when the presenter is destroyed it takes the picture
    // along, and this handler no longer runs.
    QObject::connect(group, &QAbstractAnimation::finished, image, [image, view, owner] {
        image->deleteLater();
        image->hide();
        if (!view || !owner) return;
        view->setParent(owner);
        view->setGeometry(view->geometry());
        view->show();
        if (auto *n = notifiable(owner)) n->transitionDidPresent();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void BottomAnimator::animateDismissal(QWidget *presented, QWidget *presenter) {
    if (!presented || !presenter) return;
    const QRect frame = presented->geometry();
    QLabel *image = snapshot(presented, presenter, frame, 1.0);
    presented->hide(); // alpha 0 while its picture shrinks
    auto *group = frameAndAlpha(image, frame.adjusted(kInset, kInset, -kInset, -kInset), 0.25,
                                kDismissMilliseconds, QEasingCurve::Linear);
    QPointer<QWidget> view(presented), owner(presenter);
    // The presenter hears of the end even when the view was deleted during the animation, unlike
    // on presentation, where both must still exist.
    QObject::connect(group, &QAbstractAnimation::finished, image, [image, view, owner] {
        image->deleteLater();
        image->hide();
        if (view) view->setParent(nullptr); // the caller still owns it
        if (owner)
            if (auto *n = notifiable(owner)) n->transitionDidDismiss();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConnectionDetailAnimator::animatePresentation(QWidget *presented, QWidget *presenter) {
    if (!presented || !presenter) return;
    presented->adjustSize();
    const int x = centredX(presented, presenter);
    // Just below the bottom edge, then up into place.
    presented->setParent(presenter);
    presented->setGeometry(x, presenter->height(), presented->width(), presented->height());
    opacityOf(presented, 0.0);
    // Below the third-from-last subview, so the last three stay above the
    // panel; with fewer than three, below all of them.
    QList<QWidget *> siblings;
    // Children are listed from the bottom of the stack to the top. With five siblings the panel
    // goes under index 2, so 2, 3 and 4 stay above it.
    for (QObject *child : presenter->children())
        if (auto *w = qobject_cast<QWidget *>(child); w && w != presented && !w->isWindow()) siblings << w;
    presented->show();
    if (siblings.size() >= 3)
        presented->stackUnder(siblings.at(siblings.size() - 3));
    else if (!siblings.isEmpty())
        presented->stackUnder(siblings.first());
    auto *group = frameAndAlpha(
        presented,
        QRect(x, presenter->height() - presented->height(), presented->width(), presented->height()), 1.0,
        kPresentMilliseconds, QEasingCurve::OutCubic);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConnectionDetailAnimator::animateDismissal(QWidget *presented, QWidget *presenter) {
    if (!presented || !presenter) return;
    // frameAndAlpha fades only a widget that has an opacity effect, so a missing one is added at
    // full opacity first.
    if (!qobject_cast<QGraphicsOpacityEffect *>(presented->graphicsEffect())) opacityOf(presented, 1.0);
    const QRect frame = presented->geometry();
    auto *group =
        frameAndAlpha(presented, QRect(frame.x(), presenter->height(), frame.width(), frame.height()), 0.0,
                      kDismissMilliseconds, QEasingCurve::OutCubic);
    QPointer<QWidget> view(presented);
    QObject::connect(group, &QAbstractAnimation::finished, presenter, [view] {
        if (!view) return;
        view->hide();
        view->setParent(nullptr); // the caller still owns it
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void BottomAnimationSegue::perform(QObject *source, QObject *destination) {
    QWidget *from = nullptr, *to = nullptr;
    if (!performable(source, destination, from, to)) return;
    // Sent before the animator starts; the connection-details segue gives no such notice.
    if (auto *n = notifiable(from)) n->transitionWillPresent();
    animator.animatePresentation(to, from);
}

void ConnectionDetailAnimationSegue::perform(QObject *source, QObject *destination) {
    QWidget *from = nullptr, *to = nullptr;
    if (!performable(source, destination, from, to)) return;
    animator.animatePresentation(to, from);
}

} // namespace vorlan::ui

/*
 * Shows a ring around the focused widget while the keyboard is in use, and lets keys activate
 * widgets that are not buttons. A single FocusRing filters the events of the whole application: a
 * key press turns keyboard mode on, a mouse press turns it off, and place() then moves or hides
 * the ring. Focus changes and a timer call place() as well. KeyActivation is a separate filter for
 * one widget or view, which swallows a key press when its handler answers true.
 */
#include "app/ui/Keyboard.h"

#include "app/ui/Palette.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vorlan::ui {
namespace {

constexpr int kGap = 3;  // between the control and the ring
constexpr int kPen = 2;

bool isActivationKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

// Drawn over the focused control's window, taking no input.
class RingView : public QWidget {
public:
    // The parent is the window and not the focused control, since a child is clipped to its parent
    // and the ring lies outside the control's edges.
    explicit RingView(QWidget *window) : QWidget(window) {
        setObjectName(QStringLiteral("focusRing"));
        // The ring covers the whole control, so without this it would take the clicks meant for
        // it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Palette::shared().color(QStringLiteral("ThemeColor2")), kPen);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so the path is moved in by half the pen (1 of 2 pixels)
        // to keep the outer half from being cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(kPen / 2.0, kPen / 2.0, -kPen / 2.0, -kPen / 2.0), 7, 7);
    }
};

class FocusRing : public QObject {
public:
    FocusRing() {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *) { place(); });
        // The focused control may move (scrolling, layouts, animations).
        follow_.setInterval(150);
        connect(&follow_, &QTimer::timeout, this, [this] { place(); });
    }

    QWidget *target() const { return ring_ && ring_->isVisible() ? target_.data() : nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            if (!keyboard_) {
                keyboard_ = true;
                // The filter runs before the key is delivered. Waiting for the event loop lets a
                // Tab move the focus first, so the ring appears at the new control.
                QTimer::singleShot(0, this, [this] { place(); });
            }
            // Enter acts on a focused button as Space does (Qt's buttons take
            // Space only, outside dialogs).
            const auto *key = static_cast<QKeyEvent *>(event);
            auto *button = qobject_cast<QAbstractButton *>(watched);
            if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers() == Qt::NoModifier && button->hasFocus() && button->isEnabled()) {
                // A held key is swallowed without a click, so keeping Enter down clicks once.
                if (!key->isAutoRepeat()) button->click();
                return true;
            }
            break;
        }
        case QEvent::MouseButtonPress:
            if (keyboard_) {
                keyboard_ = false;
                // The press itself is not consumed; it goes on to the widget under the mouse.
                place();
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void place() {
        QWidget *focused = QApplication::focusWidget();
        if (!keyboard_ || !focused || !focused->isVisible() || focused->focusPolicy() == Qt::NoFocus) {
            hide();
            return;
        }
        QWidget *window = focused->window();
        // The ring is a child of one window, so focus in another window needs a new one. If the
        // old window was destroyed it took the ring with it, and the QPointer is then already
        // null.
        if (!ring_ || ring_->parentWidget() != window) {
            delete ring_.data();
            ring_ = new RingView(window);
        }
        target_ = focused;
        const QRect area(focused->mapTo(window, QPoint(0, 0)), focused->size());
        // Each side grows by gap plus pen, 3 + 2 = 5 pixels: a 100x30 control gets a 110x40 ring.
        ring_->setGeometry(area.adjusted(-kGap - kPen, -kGap - kPen, kGap + kPen, kGap + kPen));
        // Repeated at each placement, because siblings added or raised since would cover the ring.
        ring_->raise();
        ring_->show();
        ring_->update();
        // Starting a running timer would restart its interval, so frequent focus changes could
        // keep putting off the next tick.
        if (!follow_.isActive()) follow_.start();
    }
    void hide() {
        follow_.stop();
        target_ = nullptr;
        if (ring_) ring_->hide();
    }

    bool keyboard_ = false;
    QPointer<RingView> ring_;
    QPointer<QWidget> target_;
    QTimer follow_;
};

FocusRing *gRing = nullptr;

class KeyActivation : public QObject {
public:
    KeyActivation(QObject *parent, std::function<bool(QKeyEvent *)> handle)
        : QObject(parent), handle_(std::move(handle)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress && handle_(static_cast<QKeyEvent *>(event))) return true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QKeyEvent *)> handle_;
};

} // namespace

void installFocusRing() {
    // Without an application object nothing is installed, and a later call can still succeed.
    if (gRing || !qApp) return;
    gRing = new FocusRing;
    gRing->setParent(qApp);
}

QWidget *focusRingTarget() {
    return gRing ? gRing->target() : nullptr;
}

void activateOnKeys(QWidget *widget, std::function<void()> activate) {
    widget->setFocusPolicy(Qt::StrongFocus);
    QPointer<QWidget> guard(widget);
    // The widget owns the filter. Calling this twice adds a second filter; the newer one runs
    // first, and when it handles the key the older one does not see it.
    widget->installEventFilter(new KeyActivation(widget, [guard, activate](QKeyEvent *key) {
        // A false answer passes the key on to the widget's own handling; this includes the repeats
        // of a held key.
        if (!guard || !guard->isEnabled() || !isActivationKey(key->key()) || key->isAutoRepeat()) return false;
        activate();
        return true;
    }));
}

void activateRowOnKeys(QAbstractItemView *view, std::function<void(const QModelIndex &)> activate) {
    QPointer<QAbstractItemView> guard(view);
    view->installEventFilter(new KeyActivation(view, [guard, activate](QKeyEvent *key) {
        // Space is not taken here and stays with the view's own handling.
        if (!guard || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->isAutoRepeat())
            return false;
        const QModelIndex current = guard->currentIndex();
        if (!current.isValid()) return false;
        activate(current);
        return true;
    }));
}

} // namespace vorlan::ui

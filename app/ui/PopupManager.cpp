/*
 * Builds one popup as a tree of plain widgets: an overlay that is a child of the first window, a
 * panel inside it, and the labels and buttons inside the panel. show() clears any earlier popup,
 * builds the tree, stores the two actions and fades the overlay in. A button click goes through
 * the shared manager to handleConfirm() or handleCancel(), which run the stored action and then
 * call dismiss(). dismiss() fades the overlay out on the application's thread and finally deletes
 * it. The manager holds its views through QPointer, so they read as null if the window is
 * destroyed and takes its children with it.
 */
#include "app/ui/PopupManager.h"

#include "app/foundation/Localized.h"
#include "app/ui/Sheet.h"
#include "app/ui/StyledViews.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QTextDocument>
#include <cmath>
#include <QVBoxLayout>

namespace vorlan::ui {

namespace {

// The dimming overlay: it takes every click and keyboard event meant for the
// window below while it is up, and follows the window's size.
class PopupOverlay : public QWidget {
public:
    explicit PopupOverlay(QWidget *window) : QWidget(window) {
        // Mouse events the overlay leaves unhandled, such as double clicks, would otherwise travel
        // on to the parent window.
        setAttribute(Qt::WA_NoMousePropagation);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        // A child widget is not told when its parent resizes, so the overlay watches the window's
        // own events.
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // Returning false lets the window go on to handle its own resize.
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), themeColor(QStringLiteral("PopupOverlay")));
    }
    // Clicks outside the panel do nothing and reach nothing.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
};

// The text gets 300 - 2 * 20 = 260 pixels. Two buttons of 126 pixels take 252 of them, so a wider
// button or margin needs a wider panel.
constexpr int kPanelWidth = 300, kPanelMargin = 20;
constexpr int kPanelTextWidth = kPanelWidth - 2 * kPanelMargin;

// Makes a wrapped label with extra space between lines. Each step of lineSpacing adds ten percent:
// 2 for the title gives 120%, 4 for the message gives 140%. The text is escaped, so markup in it
// is shown literally, and it is inserted last, so a "%1" inside it is not taken for a placeholder.
QLabel *textLabel(const QString &text, int pointSize, int lineSpacing, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<div style=\"line-height:%1%;\">%2</div>")
                       .arg(100 + lineSpacing * 10)
                       .arg(text.toHtmlEscaped()));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = label->font();
    font.setPixelSize(pointSize);
    label->setFont(font);
    // A label's own height for rich text leaves the added line spacing out,
    // which cut the text's last lines: the whole text at the panel's width.
    QTextDocument document;
    // A document has a margin of its own by default, which would narrow the text and wrap it
    // differently from the label.
    document.setDocumentMargin(0);
    document.setDefaultFont(font);
    document.setHtml(label->text());
    document.setTextWidth(kPanelTextWidth);
    // Rounds up and adds two spare pixels, so a measured height of 33.6 gives 34 + 2 = 36.
    label->setMinimumHeight(int(std::ceil(document.size().height())) + 2);
    // HexArgb writes the alpha as well, so a translucent colour keeps its transparency.
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return label;
}

} // namespace

// --- button ---

CustomButtonView::CustomButtonView(QString title, std::function<void()> clickHandler, QWidget *parent)
    : QWidget(parent), title_(std::move(title)), clickHandler_(std::move(clickHandler)) {
    titleLabel_ = new QLabel(title_, this);
    titleLabel_->setAlignment(Qt::AlignCenter);
    QFont font = titleLabel_->font();
    font.setPixelSize(14);
    titleLabel_->setFont(font);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(titleLabel_);
    setTitleColor(themeColor(QStringLiteral("white")));
    setCursor(Qt::PointingHandCursor);
}

void CustomButtonView::setTitleColor(const QColor &color) {
    titleLabel_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
}

// This and the setters below only store a value and ask for a repaint; paintEvent() reads them
// all.
void CustomButtonView::setBorderColor(const QColor &color) {
    borderColor_ = color;
    update();
}

void CustomButtonView::setBackgroundColor(const QColor &color) {
    backgroundColor_ = color;
    update();
}

void CustomButtonView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void CustomButtonView::setBorderWidth(qreal width) {
    borderWidth_ = width;
    update();
}

void CustomButtonView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen is centred on its path, so half the border would fall outside the widget. With a width
    // of 1 the path moves in by 0.5 and the whole line stays visible.
    const qreal inset = borderWidth_ / 2;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius_, cornerRadius_);
    p.fillPath(path, backgroundColor_);
    if (borderWidth_ > 0) {
        p.setPen(QPen(borderColor_, borderWidth_));
        p.drawPath(path);
    }
}

// A click counts when the button is released inside the box, so dragging off before letting go
// cancels it. The handler runs last, and nothing here touches the button after it.
void CustomButtonView::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (rect().contains(event->position().toPoint()) && clickHandler_) clickHandler_();
}

// --- manager ---

PopupManager &PopupManager::shared() {
    // Created at the first call and kept until the program ends, which is why the button and fade
    // callbacks can reach it through shared() without capturing a pointer.
    static PopupManager manager;
    return manager;
}

CustomButtonView *PopupManager::makeButton(const QString &title, std::function<void()> clickHandler) {
    // The button starts without a parent, so the caller owns it until it is given one; show() does
    // that in its styled helper.
    return new CustomButtonView(title, std::move(clickHandler));
}

// Hides the popup at once but leaves deletion to the event loop, because a button of this same
// popup may still be handling its click further up the stack. The panel, labels and buttons are
// descendants of the overlay and go with it. Clearing both pointers makes the popup count as gone
// immediately.
void PopupManager::removeViews() {
    if (backgroundView_) {
        backgroundView_->hide();
        backgroundView_->deleteLater();
    }
    backgroundView_ = nullptr;
    popupView_ = nullptr;
}

void PopupManager::show(const QString &title, const QString &message,
                        const std::optional<QString> &cancelTitle, const QString &confirmTitle,
                        const PopupPalette &palette, Action cancelAction, Action confirmAction) {
    QWidget *window = firstWindow();
    // Leaves before removeViews(), so without a window an existing popup and its actions stay as
    // they were.
    if (!window) return;
    // A popup still up (or fading) goes first: an overlay nobody sees must
    // not keep taking the window's clicks.
    removeViews();

    auto *overlay = new PopupOverlay(window);
    overlay->setObjectName(QStringLiteral("popupOverlay"));
    auto *panel = new CustomView(overlay);
    panel->setObjectName(QStringLiteral("popupPanel"));
    panel->setCornerRadius(10);
    panel->setBackgroundColor(palette.panel);
    panel->setBorderColor(palette.border);
    panel->setBorderWidth(1);
    panel->setFixedWidth(kPanelWidth);
    panel->setMinimumHeight(140);
    // Keeps 80 pixels of the window free, but never drops below the minimum: a window 600 high
    // allows 520, while one 200 high gives max(140, 120) = 140.
    panel->setMaximumHeight(std::max(140, window->height() - 80));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    v->setSpacing(10);
    QLabel *titleLabel = textLabel(title, 15, 2, palette.title, panel);
    titleLabel->setObjectName(QStringLiteral("popupTitle"));
    QLabel *messageLabel = textLabel(message, 12, 4, palette.message, panel);
    messageLabel->setObjectName(QStringLiteral("popupMessage"));
    v->addWidget(titleLabel);
    // The stretch hands any spare height to the message, so the title and buttons keep their
    // place.
    v->addWidget(messageLabel, 1);
    v->addSpacing(20);

    auto styled = [&](CustomButtonView *button, const QColor &caption, const QColor &background) {
        // The panel takes ownership here, so the button is deleted together with the popup.
        button->setParent(panel);
        button->setTitleColor(caption);
        button->setBorderColor(palette.border);
        button->setBackgroundColor(background);
        button->setCornerRadius(8);
        button->setBorderWidth(1);
        button->setFixedSize(126, 30);
        return button;
    };
    auto *buttons = new QHBoxLayout;
    CustomButtonView *confirm =
        styled(makeButton(confirmTitle, [] { PopupManager::shared().handleConfirm(); }), palette.confirmTitle,
               palette.confirmBackground);
    confirm->setObjectName(QStringLiteral("popupConfirm"));
    // An absent and an empty cancel title mean the same: a single confirm button, centred between
    // two stretches. With a title, cancel sits at the left edge and confirm at the right.
    if (cancelTitle && !cancelTitle->isEmpty()) {
        CustomButtonView *cancel =
            styled(makeButton(*cancelTitle, [] { PopupManager::shared().handleCancel(); }),
                   palette.cancelTitle, palette.cancelBackground);
        cancel->setObjectName(QStringLiteral("popupCancel"));
        buttons->addWidget(cancel);
        buttons->addStretch(1);
        buttons->addWidget(confirm);
    } else {
        buttons->addStretch(1);
        buttons->addWidget(confirm);
        buttons->addStretch(1);
    }
    v->addLayout(buttons);
    auto *center = new QVBoxLayout(overlay);
    center->addStretch(1);
    center->addWidget(panel, 0, Qt::AlignHCenter);
    center->addStretch(1);

    backgroundView_ = overlay;
    popupView_ = panel;
    // Both actions are replaced together, even by empty ones, so the new buttons cannot run an
    // action left from the previous popup.
    cancelAction_ = std::move(cancelAction);
    confirmAction_ = std::move(confirmAction);

    auto *effect = new QGraphicsOpacityEffect(overlay);
    effect->setOpacity(0.0);
    overlay->setGraphicsEffect(effect);
    overlay->show();
    overlay->raise();
    overlay->setFocus();
    // The effect can be destroyed before the timer fires, and the guarded pointer then turns null.
    // Using the overlay as the timer's context also drops the call if the overlay is gone.
    QPointer<QGraphicsOpacityEffect> fade(effect);
    QTimer::singleShot(0, overlay, [fade] {
        if (!fade) return;
        // No start value is set, so the fade runs from the opacity found at that moment, here 0.0,
        // up to 1.0.
        auto *animation = new QPropertyAnimation(fade, "opacity", fade);
        animation->setDuration(kFadeMilliseconds);
        animation->setEndValue(1.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void PopupManager::dismiss() {
    // The work is queued to the application object's thread, so other threads may call this, and a
    // click handler finishes before its popup starts to go.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            PopupManager &self = PopupManager::shared();
            QPointer<QWidget> overlay = self.backgroundView_;
            if (!overlay) return;
            // Fading out, it already lets clicks through to the window.
            overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(overlay->graphicsEffect());
            // Without an opacity effect there is nothing to animate, so the popup is removed
            // straight away.
            if (!effect) {
                self.removeViews();
                return;
            }
            auto *animation = new QPropertyAnimation(effect, "opacity", overlay);
            animation->setDuration(kFadeMilliseconds);
            animation->setEndValue(0.0);
            QObject::connect(animation, &QAbstractAnimation::finished, overlay, [overlay] {
                PopupManager &manager = PopupManager::shared();
                // A new show() during the fade has already put its own overlay in backgroundView_.
                // Calling removeViews() then would take down the new popup, so only the faded
                // overlay is deleted; a second deleteLater() on it does no harm.
                if (manager.backgroundView_ == overlay)
                    manager.removeViews();
                else if (overlay)
                    overlay->deleteLater();
            });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        },
        Qt::QueuedConnection);
}

void PopupManager::handleCancel() {
    // The action runs while the popup is still on screen, since dismiss() only queues the fade. An
    // empty action just closes the popup.
    if (cancelAction_) cancelAction_();
    dismiss();
}

void PopupManager::handleConfirm() {
    if (confirmAction_) confirmAction_();
    dismiss();
}

void PopupManager::showDedicatedProtocolNotSupported(const QString &protocolName) {
    QString message = foundation::localized("alert.dedicated.protocol.not.supported.message.warning %@");
    // The localized text carries "%@" where the name belongs. QString::arg() does not know that
    // marker, so it is replaced by hand.
    message.replace(QStringLiteral("%@"), protocolName);
    show(foundation::localized("alert.dedicated.protocol.not.supported.title"), message, std::nullopt,
         foundation::localized("ok"), PopupPalette{}, {}, {});
}

void PopupManager::showClearPreferencesConnected() {
    show(foundation::localized("clear.preference.alert.connected.title"),
         foundation::localized("clear.preference.alert.connected.message"), std::nullopt,
         QStringLiteral("Ok"), PopupPalette{}, {}, {});
}

void PopupManager::showClearPreferences(std::shared_ptr<foundation::PreservedPreferences> preferences) {
    // Confirm takes the text of button one and cancel that of button two. Cancelling has no action
    // and only closes the popup.
    show(foundation::localized("clear.preference.alert.title"),
         foundation::localized("clear.preference.alert.message"),
         foundation::localized("clear.preference.alert.button.two"),
         foundation::localized("clear.preference.alert.button.one"), PopupPalette{}, {}, [preferences] {
             if (preferences) preferences->clearPreferences();
         });
}

void PopupManager::showAutomaticProtocolDisable(Action onConfirm, Action onCancel) {
    // show() takes the cancel action before the confirm action, the reverse of this method's own
    // parameters. Both have the same type, so swapping them would still compile.
    show(foundation::localized("automatic.disable.alert.heading"),
         foundation::localized("automatic.disable.alert.message"),
         foundation::localized("automatic.disable.alert.button.two"),
         foundation::localized("automatic.disable.alert.button.one"), PopupPalette{}, std::move(onCancel),
         std::move(onConfirm));
}

void PopupManager::showFallbackWarning(Action onConfirm, Action onCancel) {
    // The answers name the switch they are about, not the automatic choice.
    show(foundation::localized("warning"), foundation::localized("fallback.warning"),
         foundation::localized("fallback.warning.button.keep"), foundation::localized("fallback.warning.button.off"),
         PopupPalette{}, std::move(onCancel), std::move(onConfirm));
}

} // namespace vorlan::ui

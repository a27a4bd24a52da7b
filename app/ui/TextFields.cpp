/*
 * Keeps one caret colour per window as a dynamic property on the window widget, and lets line
 * edits read it back each time they paint. Setting the colour repaints the caret fields below that
 * window, so a change made through one field shows in its siblings too. The focus-aware field sets
 * the colour whenever it gains focus, and runs its owner's callbacks whether focus moves by
 * request or by user input.
 */
#include "app/ui/TextFields.h"

#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"

#include <QFocusEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace vorlan::ui {
namespace {
constexpr const char *kCaretColor = "vorlanCaretColor";
}

QColor windowCaretColor(const QWidget *window) {
    return window ? window->property(kCaretColor).value<QColor>() : QColor();
}

// An invalid colour is stored as well, and fields then keep the style's own caret.
void setWindowCaretColor(QWidget *window, const QColor &color) {
    if (!window) return;
    window->setProperty(kCaretColor, color);
    for (auto *field : window->findChildren<CaretLineEdit *>())
        field->update();
}

CaretLineEdit::CaretLineEdit(QWidget *parent) : QLineEdit(parent) {}

void CaretLineEdit::paintEvent(QPaintEvent *event) {
    QLineEdit::paintEvent(event);
    const QColor caret = windowCaretColor(window());
    if (!caret.isValid()) return;
    // Over the style's caret, in the window's colour.
    if (!hasFocus() || isReadOnly()) return;
    QPainter painter(this);
    const QRect r = cursorRect();
    // One pixel wide, at the middle of the wider cursor rectangle.
    painter.fillRect(QRect(r.center().x(), r.top(), 1, r.height()), caret);
}

VLTextField::VLTextField(QWidget *parent) : CaretLineEdit(parent) {}

void VLTextField::setCursorColor(const QColor &color) {
    cursorColor_ = color;
    if (!color.isValid()) return;
    setWindowCaretColor(firstWindow(), color);
}

VLTextFieldCell::VLTextFieldCell(QWidget *parent) : CaretLineEdit(parent) {}

void VLTextFieldCell::setPlaceholderTextColor(const QColor &color) {
    placeholderTextColor_ = color;
    if (!color.isValid()) return;
    QPalette p = palette();
    p.setColor(QPalette::PlaceholderText, color);
    setPalette(p);
    setPlaceholderText(placeholderText()); // the text of this moment, empty when none
}

// Height 30 with natural height 17 leaves 13, so the text moves down 6 and the odd pixel stays
// below.
QRect VLTextFieldCell::centredRect(const QRect &drawing, int naturalHeight) {
    const int difference = drawing.height() - naturalHeight;
    if (difference <= 0) return drawing;
    return QRect(drawing.x(), drawing.y() + difference / 2, drawing.width(), naturalHeight);
}

CustomTextField::CustomTextField(QWidget *parent) : CaretLineEdit(parent) {}

bool CustomTextField::becomeFirstResponder() {
    // setFocus can deliver focusInEvent before it returns; the flag stops onFocus running twice.
    asking_ = true;
    if (onFocus) onFocus();
    // A field without a parent is its own window and is skipped here.
    if (QWidget *w = window(); w && w != this)
        setWindowCaretColor(w, themeColor(QStringLiteral("CaretColor")));
    setFocus(Qt::OtherFocusReason);
    asking_ = false;
    return hasFocus();
}

bool CustomTextField::resignFirstResponder() {
    asking_ = true;
    // Runs even when the field has no focus to give up.
    if (onUnfocus) onUnfocus();
    clearFocus();
    asking_ = false;
    return !hasFocus();
}

void CustomTextField::focusInEvent(QFocusEvent *event) {
    // Focus that came by click or keyboard: the same callbacks.
    if (!asking_) {
        if (onFocus) onFocus();
        setWindowCaretColor(window(), themeColor(QStringLiteral("CaretColor")));
    }
    CaretLineEdit::focusInEvent(event);
}

void CustomTextField::focusOutEvent(QFocusEvent *event) {
    if (!asking_ && onUnfocus) onUnfocus();
    CaretLineEdit::focusOutEvent(event);
}

} // namespace vorlan::ui

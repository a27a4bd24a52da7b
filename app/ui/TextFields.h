#pragma once
// Text inputs: VLTextField (its window's caret colour), VLTextFieldCell (a
// coloured placeholder, text centred vertically) and CustomTextField (tells
// its owner when it is asked to take or give up focus; grey caret).
#include <QColor>
#include <QLineEdit>
#include <functional>

namespace vorlan::ui {

// The caret colour fields of one window share, as one field editor did; none
// until a field sets it.
QColor windowCaretColor(const QWidget *window);
void setWindowCaretColor(QWidget *window, const QColor &color);

// A line edit that draws its caret in its window's caret colour when one is set.
class CaretLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CaretLineEdit(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class VLTextField : public CaretLineEdit {
    Q_OBJECT
    Q_PROPERTY(QColor cursorColor READ cursorColor WRITE setCursorColor)
public:
    explicit VLTextField(QWidget *parent = nullptr);
    QColor cursorColor() const { return cursorColor_; }
    // A colour goes to the first window's caret at once (nothing without a window); none only stores.
    void setCursorColor(const QColor &color);

private:
    QColor cursorColor_;
};

class VLTextFieldCell : public CaretLineEdit {
    Q_OBJECT
    Q_PROPERTY(QColor placeholderTextColor READ placeholderTextColor WRITE setPlaceholderTextColor)
public:
    explicit VLTextFieldCell(QWidget *parent = nullptr);
    QColor placeholderTextColor() const { return placeholderTextColor_; }
    // Captures the placeholder text of this moment in the colour.
    void setPlaceholderTextColor(const QColor &color);
    // The colour the placeholder shows in.
    QColor shownPlaceholderColor() const { return palette().color(QPalette::PlaceholderText); }

    // The text's rectangle in `drawing` for a natural text height: centred
    // vertically when there is room, else unchanged.
    static QRect centredRect(const QRect &drawing, int naturalHeight);

private:
    QColor placeholderTextColor_;
};

class CustomTextField : public CaretLineEdit {
    Q_OBJECT
public:
    std::function<void()> onFocus = [] {};
    std::function<void()> onUnfocus = [] {};

    explicit CustomTextField(QWidget *parent = nullptr);
    // Runs onFocus, gives a window's caret the grey, then asks for focus;
    // true when it came (a disabled or hidden field refuses).
    bool becomeFirstResponder();
    // Runs onUnfocus, then gives up focus; true when it is gone.
    bool resignFirstResponder();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool asking_ = false;
};

} // namespace vorlan::ui

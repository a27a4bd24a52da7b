/*
 * Declares push buttons and a tab widget whose looks are Qt properties, so an owner can write them
 * by string name through setProperty(). A property with WRITE goes through a setter, while one
 * with MEMBER goes straight into its field and runs no code of the class. CustomButton, TabButton
 * and SupportButton override paintEvent(); VLButton overrides the enter and leave events instead.
 * Property names are matched at run time, so a misspelt one becomes a dynamic property on the
 * object rather than a compile error.
 */
#pragma once
// Buttons screens configure by property name: VLButton (hover images, pointing
// cursor, coloured title), CustomButton (plain or gradient plate), TabButton
// (per-state look and a count badge), SupportButton (plate follows the owner's
// choice) and CustomTabView (title and underline follow a selected flag).
#include "app/ui/StyledViews.h"

#include <QIcon>
#include <QPushButton>

namespace vorlan::ui {

// The images are held here beside QPushButton's own icon, so calling setIcon() on the base class
// leaves normalImage_ and hoverImage_ as they were.
class VLButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool hoverable READ hoverable WRITE setHoverable)
    Q_PROPERTY(bool revertOnClick MEMBER revertOnClick_)
    Q_PROPERTY(QIcon normalImage READ normalImage WRITE setNormalImage)
    Q_PROPERTY(QIcon hoverImage READ hoverImage WRITE setHoverImage)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(QColor titleColor READ titleColor WRITE setTitleColor)
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(bool pointingHandCursor READ pointingHandCursor WRITE setPointingHandCursor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
public:
    explicit VLButton(QWidget *parent = nullptr);

    bool hoverable() const { return hoverable_; }
    void setHoverable(bool on);
    QIcon normalImage() const { return normalImage_; }
    // Only stores the icon: this call neither changes the icon on show nor asks for a repaint.
    // setHoverImage() works the same way.
    void setNormalImage(const QIcon &image) { normalImage_ = image; }
    QIcon hoverImage() const { return hoverImage_; }
    void setHoverImage(const QIcon &image) { hoverImage_ = image; }
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    QColor titleColor() const { return titleColor_; }
    void setTitleColor(const QColor &color);
    // The title has no field of its own. It is the base class's text, so a title given through
    // setText() is read back here too.
    QString title() const { return text(); }
    void setTitle(const QString &title);
    bool pointingHandCursor() const { return pointingHandCursor_; }
    void setPointingHandCursor(bool on);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);

    // Whether hover changes the image (set by assigning `hoverable`).
    bool tracksHover() const { return trackingArea_; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void applyTitleColor();
    void applyStyle();
    // Starts true while trackingArea_ starts false, so hoverable() alone does not tell whether
    // hover handling is on; tracksHover() does.
    bool hoverable_ = true;
    bool trackingArea_ = false;
    // Has no C++ accessor: outside code reaches it only by name, as the property revertOnClick.
    bool revertOnClick_ = false;
    QIcon normalImage_, hoverImage_;
    qreal cornerRadius_ = 0;
    // A default-constructed QColor is invalid, so isValid() can tell "not set" from a colour that
    // was set, even a fully transparent one.
    QColor titleColor_;
    bool pointingHandCursor_ = false;
    QColor backgroundColor_;
};

class CustomButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(bool roundCorners READ roundCorners WRITE setRoundCorners)
    Q_PROPERTY(bool enableGradient READ enableGradient WRITE setEnableGradient)
public:
    explicit CustomButton(QWidget *parent = nullptr);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);
    bool roundCorners() const { return roundCorners_; }
    void setRoundCorners(bool on);
    bool enableGradient() const { return enableGradient_; }
    void setEnableGradient(bool on);
    // One gradient however often it is asked for.
    int gradientLayerCount() const { return gradient_ ? 1 : 0; }
    // Refers to the button's own member, so it must not outlive the button. Copy the LayerStyle to
    // compare an earlier state with a later one.
    const LayerStyle &layer() const { return layer_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor backgroundColor_;
    bool roundCorners_ = false;
    bool enableGradient_ = false;
    // Kept apart from enableGradient_: enableGradient() reports that flag, while
    // gradientLayerCount() reads this one.
    bool gradient_ = false;
    LayerStyle layer_;
};

// Holds two sets of title colour, background and leading image, one for each selection state. The
// four colours are MEMBER properties, so assigning one changes its field and nothing else, whereas
// selected, count and both images pass through setters.
class TabButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool selected READ selected WRITE setSelected)
    Q_PROPERTY(QColor titleColor MEMBER titleColor_)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor_)
    Q_PROPERTY(QIcon leadingImage READ leadingImage WRITE setLeadingImage)
    Q_PROPERTY(QColor selectedTitleColor MEMBER selectedTitleColor_)
    Q_PROPERTY(QColor selectedBackgroundColor MEMBER selectedBackgroundColor_)
    Q_PROPERTY(QIcon selectedLeadingImage READ selectedLeadingImage WRITE setSelectedLeadingImage)
    Q_PROPERTY(qint64 count READ count WRITE setCount)
public:
    explicit TabButton(QWidget *parent = nullptr);
    bool selected() const { return selected_; }
    void setSelected(bool on);
    QIcon leadingImage() const { return leadingImage_; }
    void setLeadingImage(const QIcon &image);
    QIcon selectedLeadingImage() const { return selectedLeadingImage_; }
    void setSelectedLeadingImage(const QIcon &image);
    qint64 count() const { return count_; }
    void setCount(qint64 count);

    // The badge and its number; null while no badge shows.
    QFrame *boxCount() const { return boxCount_; }
    QLabel *labelCount() const { return labelCount_; }
    // Reads paintedTitle_, not titleColor_ or selectedTitleColor_, so it can differ from both
    // after a property write.
    QColor paintedTitleColor() const { return paintedTitle_; }
    QColor paintedBackgroundColor() const { return paintedBackground_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applySelection();
    void updateCountBadge();
    bool selected_ = false;
    // Qt::transparent is a valid colour with alpha 0, so isValid() is true for these four from the
    // start, unlike the default-constructed paintedTitle_ and paintedBackground_.
    QColor titleColor_ = Qt::transparent, backgroundColor_ = Qt::transparent;
    QColor selectedTitleColor_ = Qt::transparent, selectedBackgroundColor_ = Qt::transparent;
    QIcon leadingImage_, selectedLeadingImage_;
    qint64 count_ = 0;
    QFrame *boxCount_ = nullptr;
    QLabel *labelCount_ = nullptr;
    QColor paintedTitle_, paintedBackground_;
};

// No selected flag is kept here. The owner expresses the choice by writing currentColor, for
// instance with the value of selectedColor().
class SupportButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor selectedColor READ selectedColor WRITE setSelectedColor)
    Q_PROPERTY(QColor deselectedColor READ deselectedColor WRITE setDeselectedColor)
    Q_PROPERTY(qreal round MEMBER round_)
    Q_PROPERTY(bool roundCorners READ roundCorners WRITE setRoundCorners)
    Q_PROPERTY(QColor currentColor READ currentColor WRITE setCurrentColor)
public:
    explicit SupportButton(QWidget *parent = nullptr);
    QColor selectedColor() const { return selectedColor_; }
    void setSelectedColor(const QColor &color);
    QColor deselectedColor() const { return deselectedColor_; }
    void setDeselectedColor(const QColor &color);
    bool roundCorners() const { return roundCorners_; }
    void setRoundCorners(bool on);
    // Written by the owner; painted at the next repaint the owner causes.
    QColor currentColor() const { return currentColor_; }
    void setCurrentColor(const QColor &color) { currentColor_ = color; }
    const LayerStyle &layer() const { return layer_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor selectedColor_, deselectedColor_;
    // Assigning the property `round` writes this field directly, while roundCorners goes through
    // its setter.
    qreal round_ = 0;
    bool roundCorners_ = false;
    QColor currentColor_ = Qt::transparent;
    LayerStyle layer_;
};

// A tab made of a title (a child label with property "tag" 2) and an optional
// underline (a child with "tag" 1). The owner decides what choosing it does:
// a click, or Enter or Space while it has focus, emits `clicked`.
class CustomTabView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool isSelected READ isSelected WRITE setIsSelected)
public:
    explicit CustomTabView(QWidget *parent = nullptr);
    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool on);
    // Returns a plain QWidget, so a caller that wants the label's text has to cast. The underline
    // is optional, so a tab may have no child with tag 1.
    QWidget *taggedChild(int tag) const;

signals:
    // QWidget has no such signal, unlike QPushButton, so the class declares its own and needs the
    // mouse and key handlers below.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateSelection();
    bool isSelected_ = false;
};

} // namespace vorlan::ui

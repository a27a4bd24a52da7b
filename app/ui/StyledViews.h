#pragma once
// Views that give screens their rounded, bordered, shadowed, tinted or
// gradient backgrounds with no drawing code in the screens. Screens set the
// properties by name (setProperty / Q_PROPERTY), as interface files did. A
// view keeps what it applied in a LayerStyle (the "layer"): its refresh
// rebuilds that record, painting draws it. Colours given by palette name
// (bindThemeColor) are taken again at every light / dark switch.
#include <QBoxLayout>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QSizeF>
#include <QWidget>

namespace vorlan::ui {

// Corner mask bits: 1 min-X/min-Y, 2 max-X/min-Y, 4 min-X/max-Y, 8 max-X/max-Y,
// in the unflipped coordinates the bits are named in: 12 is the top pair, 3
// the bottom pair, 15 all four.
struct LayerStyle {
    QColor backgroundColor; // invalid: none
    qreal cornerRadius = 0;
    int cornerMask = 15;
    qreal borderWidth = 0;
    QColor borderColor;
    qreal alpha = 1.0;
    bool shadow = false;
    QSizeF shadowOffset;
    qreal shadowRadius = 0;
    QColor shadowColor;
    bool masksToBounds = false;
};

// Paints a layer over a rectangle (y grows downwards: mask 12 rounds the top).
void paintLayer(QPainter &painter, const QRectF &rect, const LayerStyle &layer);
// Sets the property now and again at every switch, with the palette's colour of that name.
void bindThemeColor(QObject *object, const char *property, const QString &paletteName);

class CustomView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(bool shouldAddShadow READ shouldAddShadow WRITE setShouldAddShadow)
    Q_PROPERTY(QSizeF shadowOffset READ shadowOffset WRITE setShadowOffset)
    Q_PROPERTY(qreal shadowRadius READ shadowRadius WRITE setShadowRadius)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)
public:
    explicit CustomView(QWidget *parent = nullptr);

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool on);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool on);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color);
    bool shouldAddShadow() const { return shouldAddShadow_; }
    void setShouldAddShadow(bool on);
    QSizeF shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(const QSizeF &offset);
    qreal shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(qreal radius);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor &color);

    const LayerStyle &layer() const { return layer_; }
    // The layer refresh (also run before every paint), then a repaint.
    void updateLayer();
    void applyShadow();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    virtual void refreshLayer();
    LayerStyle layer_;

private:
    QColor backgroundColor_;
    qreal cornerRadius_ = 0;
    bool topCorners_ = false;
    bool bottomCorners_ = false;
    qreal borderWidth_ = 0;
    qreal opacity_ = 1.0;
    QColor borderColor_ = Qt::transparent;
    bool shouldAddShadow_ = false;
    QSizeF shadowOffset_{0, 0};
    qreal shadowRadius_ = 0;
    QColor shadowColor_ = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f);
};

// A stack of subviews (a box layout) with the same plate as CustomView, no alpha.
class CustomStackView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
public:
    explicit CustomStackView(QWidget *parent = nullptr,
                             QBoxLayout::Direction direction = QBoxLayout::TopToBottom);
    QBoxLayout *stackLayout() const { return layout_; }

    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool on);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool on);
    bool leftCorners() const { return leftCorners_; }
    void setLeftCorners(bool on);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor &color);

    const LayerStyle &layer() const { return layer_; }
    void updateLayer();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshLayer();
    QBoxLayout *layout_;
    LayerStyle layer_;
    QColor backgroundColor_;
    qreal cornerRadius_ = 0;
    bool topCorners_ = false;
    bool bottomCorners_ = false;
    bool leftCorners_ = false;
    qreal borderWidth_ = 0;
    QColor borderColor_ = Qt::transparent;
};

// A left-to-right two-colour gradient or a solid fill, applied in the layout pass.
class CustomGradientView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius_)
    Q_PROPERTY(bool isSolidColor MEMBER isSolidColor_)
    Q_PROPERTY(QColor bgColor MEMBER bgColor_)
    Q_PROPERTY(qreal color1red MEMBER color1red_)
    Q_PROPERTY(qreal color1green MEMBER color1green_)
    Q_PROPERTY(qreal color1blue MEMBER color1blue_)
    Q_PROPERTY(qreal color2red MEMBER color2red_)
    Q_PROPERTY(qreal color2green MEMBER color2green_)
    Q_PROPERTY(qreal color2blue MEMBER color2blue_)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth_)
    Q_PROPERTY(QColor borderColor MEMBER borderColor_)
public:
    explicit CustomGradientView(QWidget *parent = nullptr);
    // The layout pass: at most one gradient afterwards.
    void layoutPass();
    int gradientLayerCount() const { return gradients_.size(); }
    QList<QColor> gradientColors() const;
    const LayerStyle &layer() const { return layer_; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Gradient {
        QRectF frame;
        QColor from, to;
    };
    qreal cornerRadius_ = 0;
    bool isSolidColor_ = false;
    QColor bgColor_ = Qt::transparent;
    qreal color1red_ = 0, color1green_ = 0, color1blue_ = 0;
    qreal color2red_ = 0, color2green_ = 0, color2blue_ = 0;
    qreal borderWidth_ = 0;
    QColor borderColor_ = Qt::transparent;
    QList<Gradient> gradients_;
    LayerStyle layer_;
};

// A box that, once asked, gets a thin dark-grey border and a default shadow.
class CustomBoxView : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool isAddShadow READ isAddShadow WRITE setIsAddShadow)
public:
    explicit CustomBoxView(QWidget *parent = nullptr);
    bool isAddShadow() const { return isAddShadow_; }
    void setIsAddShadow(bool on);
    const LayerStyle &layer() const { return layer_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool isAddShadow_ = false;
    LayerStyle layer_;
};

// A box painted with the palette's "BottomColor", rounded by 12.
class CustomBoxView2 : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QPixmap backgroundImagee READ backgroundImagee WRITE setBackgroundImagee)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
    Q_PROPERTY(bool isAddShadow READ isAddShadow WRITE setIsAddShadow)
public:
    explicit CustomBoxView2(QWidget *parent = nullptr);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor &color);
    QPixmap backgroundImagee() const { return backgroundImage_; }
    void setBackgroundImagee(const QPixmap &image);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool on);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool on);
    bool leftCorners() const { return leftCorners_; }
    void setLeftCorners(bool on);
    bool isAddShadow() const { return isAddShadow_; }
    void setIsAddShadow(bool on);
    const LayerStyle &layer() const { return layer_; }
    void updateLayer();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshLayer();
    QColor backgroundColor_;
    QPixmap backgroundImage_;
    bool topCorners_ = true;
    bool bottomCorners_ = true;
    bool leftCorners_ = false;
    bool isAddShadow_ = false;
    LayerStyle layer_;
};

// An image view with alpha, shadow and corners (corners only through the shadow step).
class CustomImageView : public QLabel {
    Q_OBJECT
    Q_PROPERTY(qreal alphaVal READ alphaVal WRITE setAlphaVal)
    Q_PROPERTY(bool shouldAddShadow READ shouldAddShadow WRITE setShouldAddShadow)
    Q_PROPERTY(QSizeF shadowOffset READ shadowOffset WRITE setShadowOffset)
    Q_PROPERTY(qreal shadowRadius READ shadowRadius WRITE setShadowRadius)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(bool topCorners READ topCorners WRITE setTopCorners)
    Q_PROPERTY(bool bottomCorners READ bottomCorners WRITE setBottomCorners)
    Q_PROPERTY(bool leftCorners READ leftCorners WRITE setLeftCorners)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)
public:
    explicit CustomImageView(QWidget *parent = nullptr);
    qreal alphaVal() const { return alphaVal_; }
    void setAlphaVal(qreal alpha);
    bool shouldAddShadow() const { return shouldAddShadow_; }
    void setShouldAddShadow(bool on);
    QSizeF shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(const QSizeF &offset);
    qreal shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(qreal radius);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    bool topCorners() const { return topCorners_; }
    void setTopCorners(bool on);
    bool bottomCorners() const { return bottomCorners_; }
    void setBottomCorners(bool on);
    bool leftCorners() const { return leftCorners_; }
    void setLeftCorners(bool on);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor &color);
    qreal borderWidth() const { return layer_.borderWidth; }
    void setBorderWidth(qreal width);

    const LayerStyle &layer() const { return layer_; }
    void applyShadowAndCorners();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    qreal alphaVal_ = 1.0;
    bool shouldAddShadow_ = false;
    QSizeF shadowOffset_{0, 0};
    qreal shadowRadius_ = 0;
    qreal cornerRadius_ = 0;
    bool topCorners_ = false, bottomCorners_ = false, leftCorners_ = false;
    QColor shadowColor_ = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f);
    LayerStyle layer_;
};

// The content of the update-check dialog: its labels show `message`.
class UpdateView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
public:
    explicit UpdateView(QWidget *parent = nullptr);
    QString message() const { return message_; }
    void setMessage(const QString &message);
signals:
    void messageChanged();

private:
    QString message_;
};

// A one-line label that, given less room than its text needs, ends the text
// with "…" instead of cutting through a letter; the whole text stays its
// tooltip and its accessible name, so it is still read in full.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setText(const QString &text);
    // What shows at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void describe();
};

// A transient message bubble. present() shows one over a window: it fades in,
// stays, fades out and deletes itself.
class ToastView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMilliseconds = 250;
    static constexpr int kDefaultVisibleMilliseconds = 2000;

    explicit ToastView(const QString &message, QWidget *parent = nullptr);
    QLabel *messageLabel() const { return messageLabel_; }
    // Centred near the bottom of the window; none when there is no window.
    static ToastView *present(QWidget *window, const QString &message,
                              int visibleMilliseconds = kDefaultVisibleMilliseconds);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *messageLabel_;
};

} // namespace vorlan::ui

/*
 * Builds one label per title and slides an indicator widget beneath them. Both the labels and the
 * indicator take their width from segmentWidth(), so they stay in step when the control is
 * resized. A mouse release on a label arrives through eventFilter() and goes to segmentClicked(),
 * which sets the index and then tells the callback and the notification centre. Setting the index
 * from code moves the indicator and recolours the labels but tells nobody.
 */
#include "app/ui/CustomSegmentedControl.h"

#include "app/foundation/Localized.h"
#include "app/ui/Palette.h"
#include "platform/NotificationCenter.h"

#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QTimer>

namespace vorlan::ui {
namespace {
constexpr const char *kLocked = "vorlanClickLocked";

// An invalid colour from themeColor() counts as "the theme has none" and gives way to the
// fallback.
QColor paletteOr(const char *name, const QColor &fallback) {
    const QColor c = themeColor(QString::fromLatin1(name));
    return c.isValid() ? c : fallback;
}
} // namespace

CustomSegmentedControl::CustomSegmentedControl(QWidget *parent)
    : CustomView(parent), segmentsTitles_(foundation::localized("segmented_title_1") + QStringLiteral(", ") +
                                          foundation::localized("segmented_title_2")),
      normalTextColor_(paletteOr("HeadingText", palette().color(QPalette::WindowText))),
      selectedTextColor_(Qt::white), indicatorColor_(themeColor(QStringLiteral("ThemeColor2"))),
      selectionIndicator_(new QWidget) {
    // The name has to match the #selectionIndicator selector in paintIndicator(), and a plain
    // QWidget needs WA_StyledBackground to draw a style sheet background.
    selectionIndicator_->setObjectName(QStringLiteral("selectionIndicator"));
    selectionIndicator_->setAttribute(Qt::WA_StyledBackground, true);
    setUp();
    // The plate and the segment colours follow the light or dark look.
    connect(&Palette::shared(), &Palette::appearanceChanged, this, [this] {
        applyControlAppearance();
        updateSegmentColors();
    });
}

QStringList CustomSegmentedControl::parseTitles(const QString &titles) {
    QStringList out;
    // Only pieces with no characters at all are skipped. A piece of blanks survives and is trimmed
    // to an empty title: "A, ,B" gives three titles, the middle one empty.
    for (const QString &piece : titles.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype begin = 0, end = piece.size();
        auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (begin < end && blank(piece.at(begin)))
            ++begin;
        while (end > begin && blank(piece.at(end - 1)))
            --end;
        out << piece.mid(begin, end - begin);
    }
    return out;
}

void CustomSegmentedControl::setUp() {
    setUpSegments();
    setUpSelectionIndicator();
    updateSegmentColors();
    applyControlAppearance();
    moveSelectionIndicator(false);
}

qreal CustomSegmentedControl::segmentWidth() const {
    // Never negative: before the first layout the control is 0 wide.
    const qreal n = std::max<qreal>(segments_.size(), 1);
    // With a width of 200 and two segments this is 200 / 2 - 2 = 98. With no segments n counts as
    // 1, which avoids a division by zero.
    return std::max<qreal>(0, std::max(width(), 1) / n - 2);
}

void CustomSegmentedControl::setUpSegments() {
    // Deleting a label also removes it from its parent and drops its click lock, so the new labels
    // start unlocked.
    for (QLabel *label : segments_)
        delete label;
    segments_.clear();
    const QStringList titles = parseTitles(segmentsTitles_);
    for (int i = 0; i < titles.size(); ++i) {
        auto *label = new QLabel(titles.at(i), this);
        label->setObjectName(QStringLiteral("segment%1").arg(i));
        // The tag equals the label's index in segments_; segmentClicked() reads it back as the new
        // selection.
        label->setProperty("tag", i);
        label->setAlignment(Qt::AlignCenter);
        QFont f = label->font();
        f.setPixelSize(14);
        f.setWeight(QFont::Light);
        label->setFont(f);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setCursor(Qt::PointingHandCursor);
        segments_.append(label);
        // Width as the labels made so far share it, never below 0.
        const qreal w = std::max<qreal>(0, std::max(width(), 1) / qreal(segments_.size()) - 2);
        // A starting size only, with every label at the left edge: at width 200 the first gets 198
        // and the second 98. The places along the row are worked out in resizeEvent().
        label->setGeometry(0, 0, int(w), int(segmentHeight));
        // QLabel has no click signal, so the control watches the label's events itself.
        label->installEventFilter(this);
        label->show();
    }
    updateGeometry();
}

void CustomSegmentedControl::setUpSelectionIndicator() {
    paintIndicator();
    // True only the first time, as the indicator is created without a parent. From then on the
    // control owns it. setParent() hides a widget, hence the show().
    if (!selectionIndicator_->parentWidget()) {
        selectionIndicator_->setParent(this);
        selectionIndicator_->show();
    }
    selectionIndicator_->lower(); // below every label
    moveSelectionIndicator(false);
}

void CustomSegmentedControl::paintIndicator() {
    // The 15px radius is half the default selectionIndicatorHeight of 30, which makes the ends
    // fully round.
    selectionIndicator_->setStyleSheet(
        QStringLiteral("#selectionIndicator { background: %1; border-radius: 15px; }")
            .arg(Palette::css(indicatorColor_)));
}

QColor CustomSegmentedControl::segmentTextColor(int index) const {
    // The palette's colours win over the properties when it has them.
    if (index == selectedSegmentIndex_)
        return paletteOr("SettingsSegmentedSelectedTextColor", selectedTextColor_);
    return paletteOr("SettingsSegmentedUnSelectedTextColor", normalTextColor_);
}

void CustomSegmentedControl::updateSegmentColors() {
    for (int i = 0; i < segments_.size(); ++i)
        segments_[i]->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(Palette::css(segmentTextColor(i))));
}

void CustomSegmentedControl::applyControlAppearance() {
    setCornerRadius(17);
    setBackgroundColor(themeColor(QStringLiteral("ControlBackground")));
}

void CustomSegmentedControl::moveSelectionIndicator(bool animated) {
    if (selectedSegmentIndex_ < 0 || selectedSegmentIndex_ >= segments_.size()) return;
    const qreal s = segmentWidth();
    // At 200 by 40 with two segments and index 1: x = 98 + 2 = 100, y = (40 - 30) / 2 = 5, and the
    // size is 98 by 30.
    const QRect target(int(selectedSegmentIndex_ * s + 2), int((height() - selectionIndicatorHeight) * 0.5),
                       int(s), int(selectionIndicatorHeight));
    // A slide still running would overwrite the geometry set below.
    if (slide_) slide_->stop();
    if (!animated) {
        selectionIndicator_->setGeometry(target);
        return;
    }
    if (!slide_) slide_ = new QPropertyAnimation(selectionIndicator_, "geometry", this);
    slide_->setDuration(kSlideMilliseconds);
    // Starting from the present geometry lets a new choice made in mid-slide carry on without a
    // jump.
    slide_->setStartValue(selectionIndicator_->geometry());
    slide_->setEndValue(target);
    slide_->start();
}

void CustomSegmentedControl::setSegmentsTitles(const QString &titles) {
    if (titles == segmentsTitles_) return;
    segmentsTitles_ = titles;
    setUpSegments();
    setUpSelectionIndicator();
    // Has to follow setUpSegments(), because the new labels have no style sheet yet.
    updateSegmentColors();
    updateGeometry();
}

void CustomSegmentedControl::setSelectedSegmentIndex(qint64 index) {
    const qint64 old = selectedSegmentIndex_;
    selectedSegmentIndex_ = index;
    // With two segments, 5 becomes 1 and -3 becomes 0. With none, the minimum is at most -1 and
    // the next line makes it 0.
    qint64 clamped = std::min<qint64>(index, segments_.size() - 1);
    if (clamped <= 0) clamped = 0;
    if (index != clamped) {
        // Out of range: the nearest segment, drawn as selected.
        selectedSegmentIndex_ = clamped;
        if (clamped != old) {
            updateSegmentColors();
            moveSelectionIndicator(true);
        }
        return;
    }
    if (index != old) {
        updateSegmentColors();
        moveSelectionIndicator(true);
    }
}

void CustomSegmentedControl::setNormalTextColor(const QColor &color) {
    if (color == normalTextColor_) return;
    normalTextColor_ = color;
    updateSegmentColors();
}

void CustomSegmentedControl::setSelectedTextColor(const QColor &color) {
    if (color == selectedTextColor_) return;
    // Shows only where the theme has no SettingsSegmentedSelectedTextColor, as segmentTextColor()
    // asks the theme first.
    selectedTextColor_ = color;
    updateSegmentColors();
}

void CustomSegmentedControl::setIndicatorColor(const QColor &color) {
    if (color == indicatorColor_) return;
    indicatorColor_ = color;
    paintIndicator();
}

void CustomSegmentedControl::resizeEvent(QResizeEvent *event) {
    CustomView::resizeEvent(event);
    const qreal s = segmentWidth();
    // Labels centre their text vertically here, so they share the indicator's centre line.
    for (int i = 0; i < segments_.size(); ++i)
        segments_[i]->setGeometry(int(i * s), int((height() - segmentHeight) * 0.5), int(s),
                                  int(segmentHeight));
    // Not animated, so the indicator keeps up with the labels. This also stops a slide whose
    // target was worked out for the old size.
    moveSelectionIndicator(false);
}

bool CustomSegmentedControl::eventFilter(QObject *watched, QEvent *event) {
    auto *label = qobject_cast<QLabel *>(watched);
    if (label && segments_.contains(label) && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release outside the label chooses nothing, so the user can drag away to cancel.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint()))
            segmentClicked(label);
        // Every release on a segment label stops here, whatever the button.
        return true;
    }
    return CustomView::eventFilter(watched, event);
}

void CustomSegmentedControl::segmentClicked(QLabel *label) {
    // This method is public, so it checks again that the label belongs to this control.
    if (!label || !segments_.contains(label) || label->property(kLocked).toBool()) return;
    const qint64 tag = label->property("tag").toLongLong();
    if (tag == selectedSegmentIndex_) return;
    // One segment takes no second click for a second.
    label->setProperty(kLocked, true);
    QPointer<QLabel> guard(label);
    QTimer::singleShot(kClickLockoutMilliseconds, label, [guard] {
        if (guard) guard->setProperty(kLocked, false);
    });
    // Set before the callback and the notification, so listeners that read selectedSegmentIndex()
    // see the new value.
    setSelectedSegmentIndex(tag);
    if (onSegmentSelected) onSegmentSelected(tag);
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kSwitchNotification), {},
        QVariantMap{{QStringLiteral("section"), tag == 0 ? QStringLiteral("vpn") : QStringLiteral("app")}});
}

} // namespace vorlan::ui

/*
 * Builds the pieces the settings panes are put together from: a painted switch, a row that lays a
 * title beside a control, a shared style sheet and a helper that makes a scroll area as tall as
 * its content. makeSwitch sets its button's first look through showSwitch, and state reads the
 * switch back as a number. makeRow gives its widgets the names and the property that
 * paneStyleSheet selects on, so the two have to change together.
 */
#include "app/settings/PaneRows.h"

#include "app/foundation/Localized.h"

#include "app/ui/Palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vorlan::settings::rows {

namespace {

// A track with a round knob: the knob sits right and the track takes the
// theme colour when on.
class SwitchButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Replaces the button's own painting altogether. In the 44 by 24 button the track is 42 by 22
    // and starts at 1, so its right edge is 43. The knob is 22 - 4 = 18 wide, and its left edge
    // lies at 43 - 2 - 18 = 23 when on and at 1 + 2 = 3 when off.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        const qreal radius = track.height() / 2;
        QColor fill = isChecked() ? ui::themeColor(QStringLiteral("ThemeColor"))
                                  : ui::themeColor(QStringLiteral("ControlBorderColor"));
        if (!isEnabled()) fill.setAlphaF(0.4f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(track, radius, radius);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setBrush(QColor(Qt::white));
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(ui::themeColor(QStringLiteral("ThemeHalo")), 1.5));
            painter.drawRoundedRect(track, radius, radius);
        }
    }
};

} // namespace

QPushButton *makeSwitch(QWidget *parent, const char *name) {
    auto *button = new SwitchButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("switch", true);
    button->setCheckable(true);
    button->setFixedSize(44, 24);
    button->setCursor(Qt::PointingHandCursor);
    showSwitch(button, false);
    return button;
}

void showSwitch(QPushButton *button, bool on, QLabel *status) {
    if (!button) return;
    // setChecked emits toggled when the state changes; blocked, it cannot start a slot for a value
    // that is merely being shown.
    const QSignalBlocker block(button);
    button->setChecked(on);
    button->update();
    button->setProperty("imageName",
                        on ? QStringLiteral("toggle_switch_on") : QStringLiteral("toggle_switch_off"));
    if (status) status->setText(foundation::localized(on ? "settings.switch.on" : "settings.switch.off"));
}

int state(const QPushButton *button) {
    return button && button->isChecked() ? 1 : 0;
}

// The row takes over the control and the status label by reparenting them, so they are destroyed
// with it. Either may be null and is then left out, as is an empty detail.
QWidget *makeRow(QWidget *parent, const char *name, const QString &title, QWidget *control, QLabel *status,
                 const QString &detail) {
    auto *row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(name));
    row->setProperty("settingsRow", true);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *label = new QLabel(title, row);
    label->setObjectName(QStringLiteral("rowTitle"));
    label->setWordWrap(true);
    texts->addWidget(label);
    if (!detail.isEmpty()) {
        auto *more = new QLabel(detail, row);
        more->setObjectName(QStringLiteral("rowDetail"));
        more->setWordWrap(true);
        texts->addWidget(more);
    }
    layout->addLayout(texts, 1);
    if (status) {
        status->setParent(row);
        // A status label its caller has named keeps that name.
        status->setObjectName(status->objectName().isEmpty() ? QStringLiteral("rowStatus")
                                                             : status->objectName());
        status->setMinimumWidth(40);
        status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(status);
    }
    if (control) {
        control->setParent(row);
        layout->addWidget(control, 0, Qt::AlignVCenter);
    }
    return row;
}

QString paneStyleSheet() {
    return QStringLiteral(
        "QLabel { color: @HeadingText; font-size: 13px; }"
        "QLabel#lblTitle { font-size: 17px; font-weight: bold; }"
        "QLabel#rowDetail { color: @SecondaryText; font-size: 11px; }"
        "QWidget[settingsRow=\"true\"] { background: @CardBackground; border-radius: 8px; }"
        "QPushButton[link=\"true\"] { border: none; color: @ThemeColor; padding: 2px 6px; }"
        "QPushButton[action=\"true\"] { background: @ThemeColor; color: white; border: none;"
        " border-radius: 6px; padding: 5px 14px; }"
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }");
}

namespace {
class FitToContent : public QObject {
public:
    FitToContent(QScrollArea *area, QWidget *content) : QObject(area), area_(area), content_(content) {
        content->installEventFilter(this);
        fit();
    }
    // A LayoutRequest reaches the content when something in its layout changes, so the height is
    // taken again. Returning false lets the event go on to the content.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == content_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
            fit();
        return false;
    }

private:
    void fit() {
        const int height = content_->sizeHint().height() + 2 * area_->frameWidth();
        // An equal height is not set again, so a fit that changes nothing starts no new layout
        // round. A hint of 300 with a frame width of 1 gives 302.
        if (area_->minimumHeight() != height) area_->setMinimumHeight(height);
    }
    QScrollArea *area_;
    QWidget *content_;
};
} // namespace

void fitToContent(QScrollArea *area) {
    // The property marks an area that has its filter, so a second call adds none. An area without
    // a widget stays unmarked and can be passed again later.
    if (!area || !area->widget() || area->property("fitsContent").toBool()) return;
    area->setProperty("fitsContent", true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    new FitToContent(area, area->widget());
}

} // namespace vorlan::settings::rows

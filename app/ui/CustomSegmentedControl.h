#pragma once
// A two-or-more-segment switch: labels on a rounded plate, with an indicator
// that slides under the chosen one. A change is told three ways:
// selectedSegmentIndex, onSegmentSelected and the notification
// "SettingsSegmentedControlSwitch" with {"section": "vpn"} for the first
// segment and {"section": "app"} for any other.
#include "app/ui/StyledViews.h"

#include <QList>
#include <functional>

class QPropertyAnimation;

namespace vorlan::ui {

class CustomSegmentedControl : public CustomView {
    Q_OBJECT
    Q_PROPERTY(QString segmentsTitles READ segmentsTitles WRITE setSegmentsTitles)
    Q_PROPERTY(qint64 selectedSegmentIndex READ selectedSegmentIndex WRITE setSelectedSegmentIndex)
    Q_PROPERTY(QColor normalTextColor READ normalTextColor WRITE setNormalTextColor)
    Q_PROPERTY(QColor selectedTextColor READ selectedTextColor WRITE setSelectedTextColor)
    Q_PROPERTY(QColor indicatorColor READ indicatorColor WRITE setIndicatorColor)
public:
    static constexpr const char *kSwitchNotification = "SettingsSegmentedControlSwitch";
    static constexpr int kClickLockoutMilliseconds = 1000;
    static constexpr int kSlideMilliseconds = 300;

    explicit CustomSegmentedControl(QWidget *parent = nullptr);

    QString segmentsTitles() const { return segmentsTitles_; }
    void setSegmentsTitles(const QString &titles);
    qint64 selectedSegmentIndex() const { return selectedSegmentIndex_; }
    void setSelectedSegmentIndex(qint64 index);
    QColor normalTextColor() const { return normalTextColor_; }
    void setNormalTextColor(const QColor &color);
    QColor selectedTextColor() const { return selectedTextColor_; }
    void setSelectedTextColor(const QColor &color);
    QColor indicatorColor() const { return indicatorColor_; }
    void setIndicatorColor(const QColor &color);

    std::function<void(qint64)> onSegmentSelected;
    qreal segmentHeight = 40;
    qreal selectionIndicatorHeight = 30;

    const QList<QLabel *> &segments() const { return segments_; }
    QWidget *selectionIndicator() const { return selectionIndicator_; }
    // The text colour a segment shows in.
    QColor segmentTextColor(int index) const;
    // The titles of a comma-separated text: empty pieces dropped, the rest trimmed.
    static QStringList parseTitles(const QString &titles);

    // The click recogniser's action for a label (what a click on it runs).
    void segmentClicked(QLabel *label);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUp();
    void setUpSegments();
    void setUpSelectionIndicator();
    void updateSegmentColors();
    void applyControlAppearance();
    void moveSelectionIndicator(bool animated);
    qreal segmentWidth() const;
    void paintIndicator();

    QString segmentsTitles_;
    qint64 selectedSegmentIndex_ = 0;
    QColor normalTextColor_;
    QColor selectedTextColor_;
    QColor indicatorColor_;
    QList<QLabel *> segments_;
    QWidget *selectionIndicator_;
    QPropertyAnimation *slide_ = nullptr;
};

} // namespace vorlan::ui

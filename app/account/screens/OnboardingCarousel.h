#pragma once
// The two onboarding pages under the sign-in panel: they change by themselves
// every five seconds, the dots pick a page, the mouse wheel does not move them.
#include <QImage>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

class QPushButton;

namespace vorlan::account::screens {

class OnboardingCarousel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 2;
    static constexpr int kAutoScrollMilliseconds = 5000;

    explicit OnboardingCarousel(QWidget *parent = nullptr);

    int currentIndex() const { return currentIndex_; }
    // The page and the dots follow.
    void scrollCarousel(int page);
    void autoScroll();
    void startTimer();
    void stopTimer();
    bool timerActive() const { return timer_.isActive(); }
    // Dot colours: the page shown, the others.
    QColor dotColor(int dot) const;

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void updatePageDots(int page);
    QStackedWidget *pages_ = nullptr;
    QList<QPushButton *> dots_;
    QTimer timer_;
    int currentIndex_ = 0;
};

// The page picture of an onboarding page (drawn; the pictures are ours).
QImage onboardingImage(int page, QSize size);

} // namespace vorlan::account::screens

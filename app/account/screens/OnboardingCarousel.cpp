/*
 * Builds a stack of drawn, captioned pages with a row of dot buttons beneath, and moves through
 * them by timer or click. Both routes do the same two steps: scrollCarousel stores the new index
 * and switches the stack, then updatePageDots restyles the dots. The constructor sets the timer's
 * interval but does not start it, so the owner turns automatic paging on and off with startTimer
 * and stopTimer. Pictures are painted in theme colours and drawn again when the theme changes.
 */
#include "app/account/screens/OnboardingCarousel.h"

#include "app/foundation/Localized.h"
#include "app/ui/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vorlan::account::screens {

namespace {
QColor named(const char *name) {
    return ui::themeColor(QString::fromLatin1(name));
}
// Endings of the text keys, indexed by page without a bounds check, so there must be an entry for
// each page up to kPageCount.
const char *const kPageWords[] = {"one", "two"};
} // namespace

QImage onboardingImage(int page, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels; clearing it keeps the area around
    // the disc transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(0, 0), QSizeF(size));
    const QPointF c = r.center();
    // All shapes scale with the shorter side and sit around the centre. At 150 x 150, s is 150 and
    // c is (75, 75), so the disc's radius is 69 and 6 pixels stay free on each side.
    const qreal s = std::min(r.width(), r.height());
    p.setPen(Qt::NoPen);
    p.setBrush(named("OnboardingTint"));
    p.drawEllipse(c, s * 0.46, s * 0.46);
    if (page == 0) {
        // A shield: the connection is protected.
        QPainterPath shield;
        // Runs clockwise from the top point; the second curve mirrors the first, so changes to one
        // side belong on the other too. At 150 x 150 the top is at y 27, the right shoulder at
        // (111, 42) and the tip at y 124.5.
        shield.moveTo(c.x(), c.y() - s * 0.32);
        shield.lineTo(c.x() + s * 0.24, c.y() - s * 0.22);
        shield.cubicTo(c.x() + s * 0.24, c.y() + s * 0.1, c.x() + s * 0.1, c.y() + s * 0.26, c.x(),
                       c.y() + s * 0.33);
        shield.cubicTo(c.x() - s * 0.1, c.y() + s * 0.26, c.x() - s * 0.24, c.y() + s * 0.1, c.x() - s * 0.24,
                       c.y() - s * 0.22);
        shield.closeSubpath();
        p.setBrush(named("OnboardingAccent"));
        p.drawPath(shield);
        p.setPen(QPen(named("white"), s * 0.045, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(
            QPolygonF({QPointF(c.x() - s * 0.1, c.y()), QPointF(c.x() - s * 0.02, c.y() + s * 0.08),
                       QPointF(c.x() + s * 0.12, c.y() - s * 0.08)}));
    } else {
        // A globe: locations everywhere.
        p.setPen(QPen(named("OnboardingAccent"), s * 0.03));
        // The disc's tint brush is still set; without this the ellipses would be filled, not just
        // outlined.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s * 0.3, s * 0.3);
        p.drawEllipse(c, s * 0.13, s * 0.3);
        p.drawLine(QPointF(c.x() - s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y()));
        p.drawLine(QPointF(c.x(), c.y() - s * 0.3), QPointF(c.x(), c.y() + s * 0.3));
        p.setPen(Qt::NoPen);
        p.setBrush(named("ThemeColor"));
        // At 150 x 150 this marker is centred on (105, 45), about 42 from the centre, so it sits
        // just inside the globe's outline of radius 45.
        p.drawEllipse(QPointF(c.x() + s * 0.2, c.y() - s * 0.2), s * 0.06, s * 0.06);
    }
    return image;
}

OnboardingCarousel::OnboardingCarousel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("collectionView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    for (int page = 0; page < kPageCount; ++page) {
        auto *item = new QWidget(pages_);
        item->setObjectName(QStringLiteral("PromotionalScreenCollectionViewItem"));
        auto *v = new QVBoxLayout(item);
        auto *image = new QLabel(item);
        image->setObjectName(QStringLiteral("promotionalImageView"));
        // The pixmap has the theme's colours painted in, so it must be redrawn when they change.
        // `page` is captured by value because the loop variable is gone by then.
        ui::onThemeChange(image, [image, page] {
            image->setPixmap(QPixmap::fromImage(onboardingImage(page, QSize(150, 150))));
        });
        image->setAlignment(Qt::AlignCenter);
        // Page 0 gives "onboarding.title.one" and "onboarding.description.one".
        const QByteArray title = QByteArray("onboarding.title.") + kPageWords[page];
        const QByteArray description = QByteArray("onboarding.description.") + kPageWords[page];
        auto *titleLabel = new QLabel(foundation::localized(title.constData()), item);
        titleLabel->setObjectName(QStringLiteral("label_title"));
        titleLabel->setAlignment(Qt::AlignCenter);
        ui::setThemedStyleSheet(titleLabel,
                                QStringLiteral("font-size: 16px; font-weight: bold; color: @HeadingText;"));
        auto *descriptionLabel = new QLabel(foundation::localized(description.constData()), item);
        descriptionLabel->setObjectName(QStringLiteral("label_description"));
        descriptionLabel->setAlignment(Qt::AlignCenter);
        descriptionLabel->setWordWrap(true);
        ui::setThemedStyleSheet(descriptionLabel, QStringLiteral("font-size: 12px; color: @SecondaryText;"));
        v->addStretch(1);
        v->addWidget(image);
        v->addWidget(titleLabel);
        v->addWidget(descriptionLabel);
        v->addStretch(1);
        pages_->addWidget(item);
    }
    layout->addWidget(pages_, 1);
    auto *dots = new QHBoxLayout;
    dots->addStretch(1);
    for (int dot = 0; dot < kPageCount; ++dot) {
        auto *button = new QPushButton(this);
        // Object names count from 1 while pages count from 0: "btnDot1" opens page 0.
        button->setObjectName(QStringLiteral("btnDot%1").arg(dot + 1));
        button->setFixedSize(10, 10);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, dot] {
            scrollCarousel(dot);
            updatePageDots(dot);
        });
        // A dot's position in this list is its page number, which updatePageDots relies on.
        dots_ << button;
        dots->addWidget(button);
    }
    dots->addStretch(1);
    layout->addLayout(dots);
    timer_.setInterval(kAutoScrollMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &OnboardingCarousel::autoScroll);
    // Must come after the loop that fills dots_, or the first dot would not be marked.
    updatePageDots(currentIndex_);
}

// Answers from currentIndex_, while updatePageDots colours by its argument; the two agree when
// scrollCarousel has run first with the same page.
QColor OnboardingCarousel::dotColor(int dot) const {
    return named(dot == currentIndex_ ? "OnboardingAccent" : "OnboardingDotOther");
}

void OnboardingCarousel::updatePageDots(int page) {
    for (int dot = 0; dot < dots_.size(); ++dot)
        ui::setThemedStyleSheet(dots_[dot],
                                QStringLiteral("border: none; border-radius: 5px; background: %1;")
                                    .arg(dot == page ? QStringLiteral("@OnboardingAccent")
                                                     : QStringLiteral("@OnboardingDotOther")));
}

// An out-of-range page is ignored and leaves index and stack as they were. The dots are not
// touched here, so callers follow up with updatePageDots.
void OnboardingCarousel::scrollCarousel(int page) {
    if (page < 0 || page >= kPageCount) return;
    currentIndex_ = page;
    pages_->setCurrentIndex(page);
}

void OnboardingCarousel::autoScroll() {
    // The remainder wraps the last page to the first: with two pages, 0 goes to 1 and 1 goes back
    // to 0.
    const int next = (currentIndex_ + 1) % kPageCount;
    scrollCarousel(next);
    updatePageDots(next);
}

// Starting a running QTimer restarts it, so the page shown then gets a full interval.
void OnboardingCarousel::startTimer() {
    timer_.start();
}

void OnboardingCarousel::stopTimer() {
    timer_.stop();
}

// An accepted wheel event is not passed on to the parent widget, so scrolling here does not move a
// surrounding scroll area either.
void OnboardingCarousel::wheelEvent(QWheelEvent *event) {
    // Swallowed: only the timer and the dots change the page.
    event->accept();
}

} // namespace vorlan::account::screens

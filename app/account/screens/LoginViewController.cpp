/*
 * Lays out the sign-in screen and ties it to a LoginScreenModel. The constructor builds an intro
 * face and a sign-in panel in one layout, binds the controls to the model's properties and then
 * starts the model's intro timer. Clicks go to the model, and its signals come back as visibility,
 * texts or the account sheet. Show and hide events start and stop the carousel, and each show also
 * sets off a shine across the logo, drawn frame by frame from an untouched copy of its picture.
 */
#include "app/account/screens/LoginViewController.h"

#include "app/account/screens/SwitchAccount.h"
#include "app/foundation/Localized.h"
#include "app/ui/Binding.h"
#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace vorlan::account::screens {

namespace {
// A dotted map for the intro face.
QImage mapImage(QSize size) {
    // The image starts out transparent so that the window's background shows between the dots.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::themeColor(QStringLiteral("ThemeHalo")));
    // Rough land masses as ellipses, filled with dots.
    const QList<QRectF> land{{0.08, 0.18, 0.22, 0.28}, {0.2, 0.5, 0.12, 0.3},  {0.42, 0.16, 0.14, 0.2},
                             {0.44, 0.38, 0.14, 0.34}, {0.58, 0.14, 0.3, 0.3}, {0.76, 0.6, 0.12, 0.16}};
    // Dots sit on a grid 9 pixels apart, and each position is turned into a fraction of the image
    // so that the land masses scale with it. At 560 by 280, the point (108, 90) becomes about
    // (0.193, 0.321), nearly the centre (0.19, 0.32) of the first ellipse, and gets a dot.
    for (int y = 0; y < size.height(); y += 9)
        for (int x = 0; x < size.width(); x += 9) {
            const QPointF f(double(x) / size.width(), double(y) / size.height());
            for (const QRectF &r : land) {
                const QPointF c = r.center();
                // Offsets are measured in half-widths and half-heights, so the sum of squares is
                // at most 1 inside the ellipse. The point (180, 90) gives dx of about 1.19 for the
                // first ellipse and falls outside it.
                const double dx = (f.x() - c.x()) / (r.width() / 2), dy = (f.y() - c.y()) / (r.height() / 2);
                if (dx * dx + dy * dy <= 1.0) {
                    p.drawEllipse(QPointF(x, y), 2.2, 2.2);
                    // One dot is enough where ellipses overlap; a second would darken the soft
                    // edges.
                    break;
                }
            }
        }
    return image;
}
} // namespace

// All measures are fractions of the height, so one routine serves both logo sizes. At height 64
// the font is 32 pixels, the shield spans 6.4 to 57.6 across and the name starts at 70.4. The
// width is 76 plus the measured name plus 4, so it follows the font in use.
QImage productLogo(int height) {
    QFont font;
    font.setPixelSize(int(height * 0.5));
    font.setBold(true);
    const QString name = QStringLiteral("VORLAN VPN");
    const int width = int(height * 1.2) + QFontMetrics(font).horizontalAdvance(name) + 4;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = height;
    QPainterPath shield;
    shield.moveTo(h * 0.5, h * 0.06);
    shield.lineTo(h * 0.9, h * 0.2);
    // The two curves mirror each other about the middle line at 0.5 of the height and meet at the
    // bottom tip.
    shield.cubicTo(h * 0.9, h * 0.62, h * 0.7, h * 0.84, h * 0.5, h * 0.96);
    shield.cubicTo(h * 0.3, h * 0.84, h * 0.1, h * 0.62, h * 0.1, h * 0.2);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ui::themeColor(QStringLiteral("ThemeColor")));
    p.drawPath(shield);
    p.setBrush(ui::themeColor(QStringLiteral("TextOnTheme")));
    p.drawEllipse(QPointF(h * 0.5, h * 0.44), h * 0.14, h * 0.14);
    p.setFont(font);
    p.setPen(ui::themeColor(QStringLiteral("HeadingText")));
    p.drawText(QRectF(h * 1.1, 0, width - h * 1.1, h), Qt::AlignVCenter | Qt::AlignLeft, name);
    return image;
}

// Paints one frame of the shine on a copy; progress runs from 0 at the left to 1, when the band
// has left on the right.
QImage shineImage(const QImage &plain, double progress) {
    // A painter cannot work on a null image, so it is handed back as it is.
    if (plain.isNull()) return plain;
    QImage out = plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal w = out.width(), h = out.height();
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Keeps the logo's own transparency: light falls on the shield and the letters, not on the
    // empty space around them.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    const qreal band = 0.1 * w;
    // The band begins one band width before the left edge and ends one past the right. For a width
    // of 200 the band is 20, so x goes from -20 through 100 at half progress to 220.
    const qreal x = progress * (w + 2 * band) - band;
    QPainterPath clip;
    // A slanted strip: its lower end lies 0.35 of the height further right than its upper end.
    clip.moveTo(x, 0);
    clip.lineTo(x + band, 0);
    clip.lineTo(x + band + 0.35 * h, h);
    clip.lineTo(x + 0.35 * h, h);
    clip.closeSubpath();
    p.setClipPath(clip);
    QLinearGradient light(QPointF(x, 0), QPointF(x + band, h));
    const QColor shine = ui::themeColor(QStringLiteral("LogoShine"));
    QColor edge = shine;
    // The same colour with no opacity, so the light fades out towards both sides without shifting
    // in hue.
    edge.setAlpha(0);
    light.setColorAt(0.0, edge);
    light.setColorAt(0.5, shine);
    light.setColorAt(1.0, edge);
    // In thin bands: Qt spreads a gradient fill of many spans over a pool of
    // threads, which a logo's shine does not need.
    for (int y = 0; y < out.height(); y += 4) p.fillRect(QRectF(0, y, w, std::min<qreal>(4, h - y)), light);
    return out;
}

LoginViewController::LoginViewController(std::unique_ptr<LoginScreenModel> model, QWidget *parent)
    : QWidget(parent), model_(std::move(model)) {
    // The style sheet below selects the widget by this name, so the two have to change together.
    setObjectName(QStringLiteral("LoginViewController"));
    // Without this attribute a QWidget subclass does not paint the background its style sheet
    // sets.
    setAttribute(Qt::WA_StyledBackground, true);
    ui::setThemedStyleSheet(
        this,
        QStringLiteral(
            "#LoginViewController { background: @WindowBackground; }"
            "QLabel { color: @Text; }"
            "QLabel#mainTitle { font-size: 22px; font-weight: bold; color: @HeadingText; }"
            "QPushButton#btnLogin { background: @ThemeColor; color: @TextOnTheme; border: none; "
            "border-radius: 8px;"
            " padding: 10px 0; font-size: 14px; font-weight: bold; min-width: 240px; }"
            "QPushButton#btnLogin:disabled { background: @ThemeColorDisabled; }"
            "QPushButton#createAccountButton { background: @WindowBackground; color: @ThemeColor;"
            " border: 1px solid @ThemeColor; border-radius: 8px; padding: 9px 0; font-size: 14px; min-width: "
            "240px; }"
            "QPushButton#contactSupportButton { background: transparent; border: none; color: @LinkColor;"
            " text-decoration: underline; }"));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);

    // Intro face.
    auto *map = new QLabel(this);
    map->setObjectName(QStringLiteral("mapImgView"));
    map->setAlignment(Qt::AlignCenter);
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("logo"));
    logo_->setAlignment(Qt::AlignCenter);

    // Sign-in panel.
    auto *loginView = new QWidget(this);
    loginView->setObjectName(QStringLiteral("loginView"));
    auto *panel = new QHBoxLayout(loginView);
    auto *left = new QVBoxLayout;
    auto *smallLogo = new QLabel(loginView);
    // The drawn images follow the light or dark look.
    ui::onThemeChange(this, [this, map, smallLogo] {
        map->setPixmap(QPixmap::fromImage(mapImage(QSize(560, 280))));
        // The saved copy has the old colours; clearing it makes the next startLogoShine take the
        // new picture.
        originalLogo_ = QImage();
        logo_->setPixmap(QPixmap::fromImage(productLogo(64)));
        smallLogo->setPixmap(QPixmap::fromImage(productLogo(36)));
    });
    auto *title = new QLabel(loginView);
    title->setObjectName(QStringLiteral("mainTitle"));
    title->setWordWrap(true);
    auto *login = new QPushButton(loginView);
    login->setObjectName(QStringLiteral("btnLogin"));
    // Read again at each click and passed to loginClicked, where 0 would open the account page
    // instead of signing in.
    login->setProperty("tag", 1);
    login->setCursor(Qt::PointingHandCursor);
    auto *signUp = new QPushButton(loginView);
    signUp->setObjectName(QStringLiteral("createAccountButton"));
    signUp->setCursor(Qt::PointingHandCursor);
    auto *support = new QPushButton(loginView);
    support->setObjectName(QStringLiteral("contactSupportButton"));
    support->setCursor(Qt::PointingHandCursor);
    auto *activity = new QProgressBar(loginView);
    activity->setObjectName(QStringLiteral("activityIndicator"));
    // An empty range turns the bar into a busy indicator without a percentage.
    activity->setRange(0, 0);
    activity->setTextVisible(false);
    activity->setMaximumSize(240, 4);
    // Shown when no browser could be started: what happened and the page to open by hand.
    auto *noBrowser = new QWidget(loginView);
    noBrowser->setObjectName(QStringLiteral("noBrowserNotice"));
    auto *noBrowserLayout = new QVBoxLayout(noBrowser);
    noBrowserLayout->setContentsMargins(0, 8, 0, 0);
    auto *noBrowserText = new QLabel(noBrowser);
    noBrowserText->setObjectName(QStringLiteral("noBrowserText"));
    noBrowserText->setWordWrap(true);
    auto *noBrowserAddress = new QLineEdit(noBrowser);
    noBrowserAddress->setObjectName(QStringLiteral("noBrowserAddress"));
    noBrowserAddress->setReadOnly(true);
    noBrowserAddress->setMaximumWidth(320);
    noBrowserLayout->addWidget(noBrowserText);
    noBrowserLayout->addWidget(noBrowserAddress);
    left->addStretch(1);
    left->addWidget(smallLogo);
    left->addSpacing(18);
    left->addWidget(title);
    left->addSpacing(22);
    left->addWidget(login, 0, Qt::AlignLeft);
    left->addWidget(activity, 0, Qt::AlignLeft);
    left->addWidget(noBrowser);
    left->addSpacing(8);
    left->addWidget(signUp, 0, Qt::AlignLeft);
    left->addSpacing(8);
    left->addWidget(support, 0, Qt::AlignLeft);
    left->addStretch(1);
    carousel_ = new OnboardingCarousel(loginView);
    // Equal stretch gives the controls and the carousel the same share of the panel.
    panel->addLayout(left, 1);
    panel->addWidget(carousel_, 1);

    root->addStretch(1);
    root->addWidget(logo_);
    root->addWidget(map, 1);
    root->addWidget(loginView, 1);
    root->addStretch(1);

    LoginScreenModel *m = model_.get();
    (void)ui::Binding::bind(login, "enabled", m, "loginEnabled");
    (void)ui::Binding::bind(activity, "visible", m, "activityVisible");
    (void)ui::Binding::bind(signUp, "enabled", m, "enableAuthentication");
    // The notice shows exactly while the model has an address. Setting the text leaves the cursor
    // at the end, so it is moved back to let a long address be read from its start.
    auto noBrowserShown = [m, noBrowser, noBrowserAddress] {
        noBrowserAddress->setText(m->noBrowserAddress());
        noBrowserAddress->setCursorPosition(0);
        noBrowser->setVisible(!m->noBrowserAddress().isEmpty());
    };
    connect(m, &LoginScreenModel::noBrowserAddressChanged, noBrowser, noBrowserShown);
    // The signal reports changes only, so the first state has to be applied by hand.
    noBrowserShown();
    // Qt calls slots in the order they were connected, so this has to be connected before the
    // panel's own visibility is bound.
    auto introVisibility = [this, map, m] {
        const bool intro = !m->loginViewShown();
        logo_->setVisible(intro);
        map->setVisible(intro);
    };
    // The intro goes before the panel comes, so the two never need room together.
    connect(m, &LoginScreenModel::loginViewShownChanged, this, introVisibility);
    introVisibility();
    (void)ui::Binding::bind(loginView, "visible", m, "loginViewShown");

    // The model is the context object, so the connection ends with it and the pointer is not used
    // afterwards.
    connect(login, &QPushButton::clicked, m, [m, login] { m->loginClicked(login->property("tag").toInt()); });
    connect(signUp, &QPushButton::clicked, m, &LoginScreenModel::signUpClicked);
    connect(support, &QPushButton::clicked, m, &LoginScreenModel::contactSupport);
    connect(m, &LoginScreenModel::accountSelectionRequested, this,
            &LoginViewController::showAccountSelection);

    // Integer division gives 33 ms, about 30 frames a second. Progress comes from the clock and
    // not from counting ticks, so late ticks skip frames but do not stretch the shine.
    shineTimer_.setInterval(1000 / 30);
    connect(&shineTimer_, &QTimer::timeout, this, [this] {
        // Milliseconds become seconds and then a share of the duration: 1000 ms of a 2-second
        // shine give 0.5. The cap makes a late last tick end at exactly 1.
        const double progress = std::min(1.0, shineClock_.elapsed() / 1000.0 / shineSeconds_);
        logo_->setPixmap(QPixmap::fromImage(shineImage(originalLogo_, progress)));
        if (progress >= 1.0) {
            shineTimer_.stop();
            // Puts the untouched picture back once the sweep is done.
            logo_->setPixmap(QPixmap::fromImage(originalLogo_));
        }
    });
    applyTexts();
    // Comes last, when the bindings and connections exist, so the view hears of whatever the model
    // changes from here on.
    m->viewDidLoad();
}

LoginViewController::~LoginViewController() = default;

// Finds the widgets by object name, so a renamed one would silently keep its old text. It runs in
// the constructor and again after each show, which picks up texts that have changed in between.
void LoginViewController::applyTexts() {
    if (auto *title = findChild<QLabel *>(QStringLiteral("mainTitle")))
        title->setText(foundation::localized("login.title"));
    if (auto *login = findChild<QPushButton *>(QStringLiteral("btnLogin")))
        login->setText(foundation::localized("login"));
    if (auto *signUp = findChild<QPushButton *>(QStringLiteral("createAccountButton")))
        signUp->setText(foundation::localized("signup"));
    if (auto *support = findChild<QPushButton *>(QStringLiteral("contactSupportButton")))
        support->setText(foundation::localized("login.contact.support"));
    if (auto *noBrowser = findChild<QLabel *>(QStringLiteral("noBrowserText")))
        noBrowser->setText(foundation::localized("login.no.browser"));
}

void LoginViewController::startLogoShine(double seconds) {
    // The picture is saved only when there is no copy yet. A shine restarted halfway therefore
    // works from the plain logo and not from a frame with light already on it.
    if (originalLogo_.isNull()) {
        const QPixmap current = logo_->pixmap();
        if (current.isNull()) return;
        originalLogo_ = current.toImage();
    }
    // A duration of zero or less becomes 2 seconds, which also keeps the division in the timer's
    // callback valid.
    shineSeconds_ = seconds > 0 ? seconds : 2.0;
    shineClock_.start();
    shineTimer_.start();
}

void LoginViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    QPointer<LoginViewController> self(this);
    // Runs on the next pass of the event loop, after the show event has been handled.
    QTimer::singleShot(0, this, [self] {
        if (self) self->applyTexts();
    });
    carousel_->startTimer();
    QTimer::singleShot(100, this, [self] {
        if (self) self->startLogoShine(2.0);
    });
}

void LoginViewController::hideEvent(QHideEvent *event) {
    // The counterpart of the start in showEvent; a hidden screen does not turn its pages.
    carousel_->stopTimer();
    QWidget::hideEvent(event);
}

void LoginViewController::changeEvent(QEvent *event) {
    // Back from the browser without a redirect: the sign-in button works again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) model_->browserReturned();
    QWidget::changeEvent(event);
}

void LoginViewController::showAccountSelection() {
    QDialog *sheet = nullptr;
    // When set, this hook supplies the sheet in place of the standard account chooser.
    if (makeAccountSheet) {
        sheet = makeAccountSheet(this);
    } else {
        const AccountScreensEnvironment &env = model_->environment();
        auto model = std::make_unique<SwitchAccountModel>(env.makePreferences(), env.makeUser());
        sheet = new SwitchAccountViewController(std::move(model));
    }
    // A supplied sheet of another class gives null here; it is still presented, but its answers
    // are not connected to the model.
    auto *chooser = qobject_cast<SwitchAccountViewController *>(sheet);
    if (chooser) {
        // The answers may come after this screen has gone, so they reach the model through a
        // guarded pointer.
        QPointer<LoginScreenModel> m(model_.get());
        auto delegate = std::make_shared<AccountSelectionDelegate>();
        delegate->didSelectAccount = [m](const VPNAccount &account) {
            if (m) m->didSelectAccount(account);
        };
        delegate->didCancelAccountSelection = [m] {
            if (m) m->didCancelAccountSelection();
        };
        chooser->model().delegate = delegate;
    }
    ui::presentAsSheet(sheet, window());
}

} // namespace vorlan::account::screens

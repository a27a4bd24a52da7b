/*
 * Builds the settings screen and the tabbed preferences window, both of which get their panes from
 * the controller registry by storyboard and identifier, so registerSettingsScreens has to run
 * before either is made. On the settings screen, notifications are queued to the GUI thread and
 * open or close sliding panels. Each panel has an offset field that animate sets to its end value
 * at once; placePanels derives geometry, visibility and stacking from these fields. The window
 * keeps one tab for each pane entry and remembers pane sizes between tab changes.
 */
#include "app/settings/PreferencesWindow.h"

#include "app/foundation/AppPreferences.h"
#include "app/foundation/Localized.h"
#include "app/foundation/NotificationNames.h"
#include "app/settings/AdvancedPreferencesController.h"
#include "app/settings/AppSettingsViewController.h"
#include "app/settings/GeneralViewController.h"
#include "app/settings/LanguagesViewController.h"
#include "app/settings/PaneRows.h"
#include "app/settings/ProtocolsAlert.h"
#include "app/settings/ProtocolsModel.h"
#include "app/settings/ProtocolsViewController.h"
#include "app/settings/VPNSettingsViewController.h"
#include "app/settings/UpdateViewController.h"
#include "app/ui/Buttons.h"
#include "app/ui/CustomSegmentedControl.h"
#include "app/ui/Palette.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

namespace vorlan::settings {

using foundation::localized;

namespace {

// One flag for the whole process, not one for each screen. It is atomic, so isSettingsLocationOpen
// can be asked from another thread while the GUI thread changes it.
std::atomic<bool> settingsLocationOpen{false};

constexpr const char *kMainStoryboard = "Main";

struct PaneEntry {
    const char *storyboard, *identifier, *titleKey;
};
// The order counts: the tabs are added in it, and the button names in Preferences1ViewController
// match it index by index. The limit of 4 in showPaneAt and highlight is the last index here, so a
// new entry needs changes there too.
constexpr PaneEntry kPanes[] = {
    {"General", "GeneralStoryboardID", "preferences.pane.general"},
    {"Protocols", "ProtocolStoryboardID", "preferences.pane.protocols"},
    {"AdvancedPreferences", "AdvancedStoryboardID", "preferences.pane.advanced"},
    {"Languages", "LanguagesStoryboardID", "preferences.pane.languages"},
    {"About", "AboutVCStoryboardID", "preferences.pane.about"},
};

// Stands in for a pane that arrives with a later change.
std::unique_ptr<QWidget> placeholderPane(const char *titleKey, const char *backNotification = nullptr) {
    auto pane = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(pane.get());
    column->setContentsMargins(24, 16, 24, 16);
    // The back button is made when there is a notification to post; a pane inside a sliding panel
    // needs it as its way out.
    if (backNotification) {
        auto *back = new QPushButton(localized("protocols.back"), pane.get());
        back->setObjectName(QStringLiteral("btnBack"));
        // Copied into a QString that the lambda holds by value, so the click does not depend on
        // the caller's pointer.
        const QString name = QString::fromLatin1(backNotification);
        QObject::connect(back, &QPushButton::clicked, [name] {
            platform::NotificationCenter::defaultCenter().post(name);
        });
        column->addWidget(back, 0, Qt::AlignLeft);
    }
    auto *title = new QLabel(localized(titleKey), pane.get());
    title->setObjectName(QStringLiteral("lblTitle"));
    auto *text = new QLabel(localized("preferences.pane.coming"), pane.get());
    text->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(text);
    column->addStretch(1);
    ui::setThemedStyleSheet(pane.get(), QStringLiteral("QLabel { color: @HeadingText; font-size: 13px; }"
                                                       "QLabel#lblTitle { font-size: 17px; font-weight: bold; }"
                                                       "QPushButton#btnBack { border: none; color: @ThemeColor; }"));
    return pane;
}

// Returns null when the registry cannot make the pane, and callers have to check for it. The
// registry's unique_ptr is released here: with a null parent the widget belongs to nobody until
// the caller gives it one.
QWidget *instantiate(const char *storyboard, const char *identifier, QWidget *parent) {
    auto made = ui::ControllerRegistry::shared().instantiate(QString::fromLatin1(storyboard),
                                                             QString::fromLatin1(identifier));
    if (!made.ok()) return nullptr;
    QWidget *widget = made.value().release();
    widget->setParent(parent);
    return widget;
}

// A settings container shows its registered pane in place of its summary.
void fillContainer(QWidget *container, const char *storyboard, const char *identifier) {
    // Made before anything is removed, so a failure leaves the container's summary as it was.
    QWidget *pane = instantiate(storyboard, identifier, nullptr);
    if (!pane) return;
    // The graphics effect is a child of the container too, but it is no QWidget, so it survives
    // this loop. showContainer needs it for the fade.
    for (QWidget *child : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) delete child;
    // A widget accepts a new layout only after its old one is gone; without this the QVBoxLayout
    // below would not be installed.
    delete container->layout();
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    pane->setParent(container);
    layout->addWidget(pane);
}

// A panel with an opaque window background over what it slides across.
QWidget *makePanel(QWidget *parent, QWidget *content, const char *name) {
    auto *panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAutoFillBackground(true);
    // The rule is tied to the panel's object name, so the background does not spread to the
    // widgets inside.
    ui::setThemedStyleSheet(panel, QStringLiteral("QWidget#%1 { background: @WindowBackground; }")
                                       .arg(QString::fromLatin1(name)));
    panel->setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // A pane that could not be made arrives as null and leaves an empty panel, so the slide code
    // can use the panel without a check.
    if (content) {
        content->setParent(panel);
        // Clears window flags that would make the content a window of its own. Changing the flags
        // or the parent hides a widget, hence the show() below.
        content->setWindowFlags(Qt::Widget);
        layout->addWidget(content);
        content->show();
    }
    return panel;
}

// Dims the screen behind the location chooser and catches clicks there. The colour is filled at
// full strength; the fade comes from the opacity effect that the constructor puts on it.
class Blocker : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), ui::themeColor(QStringLiteral("DimColor")));
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        // An accepted release does not travel on to the parent widget.
        event->accept();
        if (onClick) onClick();
    }
};

} // namespace

// True from the start of opening until the closing slide has ended, or until switchedToDashboard
// cuts it short.
bool isSettingsLocationOpen() {
    return settingsLocationOpen.load();
}

Preferences1ViewController::Preferences1ViewController(QWidget *parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    segmented_ = new ui::CustomSegmentedControl(this);
    segmented_->setObjectName(QStringLiteral("customSegmentedControl"));
    // Segment 0 is the VPN section and segment 1 the app section; switchSegmentedControl relies on
    // this order.
    segmented_->setSegmentsTitles(localized("segmented_title_1") + QLatin1Char(',') + localized("segmented_title_2"));
    segmented_->setFixedHeight(36);
    column->addWidget(segmented_);

    // The settings container, the pane buttons and the pane scroll together:
    // the VPN settings pane and a pane below it need more than the window's height.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("settingsBody"));
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(12);
    auto *containers = new QGridLayout;
    // Makes a summary text with a link. The link does not open the panel itself but posts a
    // notification, which comes back through the observers set up at the end of this constructor.
    auto makeContainer = [this](const char *name, const char *textKey, const char *linkKey, const char *post) {
        auto *container = new QWidget(this);
        container->setObjectName(QString::fromLatin1(name));
        auto *layout = new QHBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *text = new QLabel(localized(textKey), container);
        text->setWordWrap(true);
        auto *link = new QPushButton(localized(linkKey), container);
        link->setObjectName(QStringLiteral("settingsLink"));
        const QString name2 = QString::fromLatin1(post);
        connect(link, &QPushButton::clicked, [name2] { platform::NotificationCenter::defaultCenter().post(name2); });
        layout->addWidget(text, 1);
        layout->addWidget(link);
        // Fully opaque until a swap fades it (the effect starts at 0.7).
        auto *opacity = new QGraphicsOpacityEffect(container);
        opacity->setOpacity(1.0);
        container->setGraphicsEffect(opacity);
        return container;
    };
    containerViewVPNSettings_ = makeContainer("containerViewVPNSettings", "preferences.vpn.summary",
                                              "preferences.vpn.protocols.link", notifications::kOpenProtocols);
    // The app container is the registered pane itself, while the VPN container starts as a summary
    // that fillContainer replaces. Without a registered pane, both stay summaries with a link.
    containerViewAppSettings_ = instantiate(AppSettingsViewController::kStoryboard, AppSettingsViewController::kIdentifier, this);
    if (containerViewAppSettings_) {
        containerViewAppSettings_->setObjectName(QStringLiteral("containerViewAppSettings"));
        // showContainer animates graphicsEffect() without a null check, so this container needs an
        // effect just as the summaries do.
        containerViewAppSettings_->setGraphicsEffect(new QGraphicsOpacityEffect(containerViewAppSettings_));
    } else {
        containerViewAppSettings_ = makeContainer("containerViewAppSettings", "preferences.app.summary",
                                                  "preferences.app.languages.link", notifications::kOpenLanguages);
    }
    fillContainer(containerViewVPNSettings_, VPNSettingsViewController::kStoryboard,
                  VPNSettingsViewController::kIdentifier);
    // Both containers share one grid cell, so they lie on top of each other and can cross-fade
    // without moving the buttons below.
    containers->addWidget(containerViewVPNSettings_, 0, 0);
    containers->addWidget(containerViewAppSettings_, 0, 0);
    bodyColumn->addLayout(containers);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    const char *buttonNames[] = {"btn_general", "btn_protocol", "btn_advance", "btn_language", "btn_about"};
    // The index picks both the object name and the kPanes entry, and the click handler captures it
    // to open that same pane.
    for (int index = 0; index < 5; ++index) {
        auto *button = new ui::SupportButton(this);
        button->setObjectName(QString::fromLatin1(buttonNames[index]));
        button->setText(localized(kPanes[index].titleKey));
        button->setSelectedColor(ui::themeColor(QStringLiteral("ThemeColor")));
        button->setDeselectedColor(ui::themeColor(QStringLiteral("CardBackground")));
        button->setRoundCorners(true);
        button->setProperty("round", 6.0);
        button->setMinimumHeight(30);
        // The chosen pane opens below the buttons, out of sight but for its top.
        connect(button, &QPushButton::clicked, this, [this, index] {
            showPaneAt(index);
            revealPanes();
        });
        buttons->addWidget(button);
        paneButtons_ << button;
    }
    // The buttons hold colours already looked up, not theme names, so a new theme has to be looked
    // up again and the row repainted around the remembered index.
    ui::onThemeChange(this, [this] {
        for (auto *button : std::as_const(paneButtons_)) {
            button->setSelectedColor(ui::themeColor(QStringLiteral("ThemeColor")));
            button->setDeselectedColor(ui::themeColor(QStringLiteral("CardBackground")));
        }
        paintPaneButtons(highlighted_);
    });
    bodyColumn->addLayout(buttons);

    containerView_ = new QWidget(this);
    containerView_->setObjectName(QStringLiteral("containerView"));
    auto *detailLayout = new QVBoxLayout(containerView_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    containerView_->setMinimumHeight(kDetailMinimumHeight);
    bodyColumn->addWidget(containerView_, 1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // No pane until a button chooses one: no button reads as chosen and the
    // detail area takes no room (an empty "General" looked broken).
    paintPaneButtons(-1);
    containerView_->hide();

    languagesPanel_ = makePanel(this, instantiate("Languages", "LanguagesStoryboardID", nullptr), "languagesPanel");
    QWidget *protocolsPane = instantiate("Protocols", "ProtocolStoryboardID", nullptr);
    // In the sliding panel the pane has to offer a way back. The copies made for the detail area
    // and the tabs do not get this call.
    if (auto *pane = qobject_cast<ProtocolsViewController *>(protocolsPane)) pane->setShowsBack(true);
    protocolsPanel_ = makePanel(this, protocolsPane, "protocolsPanel");
    auto *blocker = new Blocker(this);
    blocker->setObjectName(QStringLiteral("viewSettingsLocationBlocker"));
    // A click beside the chooser closes it without the announcement that a dismiss notification
    // brings.
    blocker->onClick = [this] { closeSettingsLocation(false); };
    blocker_ = blocker;
    blockerOpacity_ = new QGraphicsOpacityEffect(blocker_);
    blockerOpacity_->setOpacity(0.0);
    blocker_->setGraphicsEffect(blockerOpacity_);
    blocker_->hide();
    auto *chooser = new SettingsLocationViewController;
    settingsLocationPanel_ = makePanel(this, chooser, "settingsLocationPanel");

    // In Qt style sheets a class inside a namespace is written with "--" in place of "::", because
    // "::" introduces a sub-control.
    ui::setThemedStyleSheet(this, QStringLiteral(
        "QLabel { color: @HeadingText; font-size: 13px; }"
        "ui--SupportButton, vorlan--ui--SupportButton { color: @HeadingText; border: none; padding: 4px 8px; }"
        "QPushButton#settingsLink { color: @ThemeColor; border: none; }"
        "QScrollArea#settingsScroll, QWidget#settingsBody { background: transparent; }"));

    auto &center = platform::NotificationCenter::defaultCenter();
    // The handlers below capture a plain this. That works because they are called only after this
    // guarded pointer has been checked.
    QPointer<Preferences1ViewController> self(this);
    auto observe = [&](const char *name, std::function<void(const platform::Notification &)> handler) {
        tokens_.push_back(center.addObserver(QString::fromLatin1(name), [self, handler](const platform::Notification &n) {
            // Posters may be on any thread; the panels move on the GUI thread.
            QMetaObject::invokeMethod(
                qApp,
                [self, handler, n] {
                    // Checked on delivery and not on posting: the screen may be destroyed while
                    // the call waits in the queue.
                    if (self) handler(n);
                },
                Qt::QueuedConnection);
        }));
    };
    observe(notifications::kOpenLanguages, [this](const auto &) { openLanguages(); });
    observe(notifications::kDismissLanguages, [this](const auto &) { closeLanguages(); });
    observe(notifications::kOpenProtocols, [this](const auto &) { openProtocols(); });
    observe(notifications::kDismissProtocols, [this](const auto &) { closeProtocols(); });
    observe(notifications::kOpenSettingsLocation, [this](const auto &) { openSettingsLocation(); });
    observe(notifications::kDismissSettingsLocation, [this](const auto &) { closeSettingsLocation(true); });
    observe(notifications::kSwitchedToDashboard, [this](const auto &) { switchedToDashboard(); });
    // A post without a "section" entry yields an empty string, which switchSegmentedControl
    // ignores.
    observe(notifications::kSegmentedSwitch, [this](const platform::Notification &n) {
        switchSegmentedControl(n.userInfo.value(QStringLiteral("section")).toString());
    });

    // The VPN settings container shows first.
    containerViewAppSettings_->hide();
    // False stands for the VPN container and true for the app container, as showContainer sets it.
    isShowingFirstView_ = false;
    // Has to come after the panels and the blocker are made, since it uses them without null
    // checks.
    placePanels();
}

// An index outside 0 to 4 opens the first pane: 7 and -1 both become 0. This differs from
// paintPaneButtons, where -1 means that no button is chosen.
void Preferences1ViewController::showPaneAt(int index) {
    if (index < 0 || index > 4) index = 0;
    showPane(QString::fromLatin1(kPanes[index].storyboard), QString::fromLatin1(kPanes[index].identifier));
    highlight(index);
}

void Preferences1ViewController::revealPanes() {
    // After the layout that showing the pane asks for.
    QTimer::singleShot(0, this, [this] {
        auto *scroll = findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
        auto *first = findChild<QWidget *>(QStringLiteral("btn_general"));
        // The button's position is measured in the scrolled body, not in the window. If the row
        // sits 420 pixels down the body, the bar goes to 420 and the row lands at the top of the
        // view; the scroll bar limits the value when less is left to scroll.
        if (scroll && first && scroll->widget())
            scroll->verticalScrollBar()->setValue(first->mapTo(scroll->widget(), QPoint(0, 0)).y());
    });
}

// Replaces the pane in the detail area. The old one goes first, so a pane that cannot be made
// leaves the area without one.
void Preferences1ViewController::showPane(const QString &storyboard, const QString &identifier) {
    if (detail_) {
        // Hidden at once because deleteLater leaves it alive until control returns to the event
        // loop.
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    }
    auto made = ui::ControllerRegistry::shared().instantiate(storyboard, identifier);
    if (!made.ok()) return;
    QWidget *pane = made.value().release();
    // Clears what else is in the area. This has to happen before the new pane becomes a child, or
    // the pane would be deleted along with the rest.
    for (QWidget *child : containerView_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    pane->setParent(containerView_);
    // The body scrolls; a pane's own scroll area would add a second bar.
    for (QScrollArea *area : pane->findChildren<QScrollArea *>()) rows::fitToContent(area);
    containerView_->layout()->addWidget(pane);
    pane->show();
    // The constructor hides the area; the first pane shown brings it up.
    containerView_->show();
    detail_ = pane;
    static_cast<QBoxLayout *>(layout())->setStretchFactor(containerView_, 1);
}

void Preferences1ViewController::highlight(int index) {
    if (index < 0 || index > 4) index = 0;
    // Remembered so that a theme change can repaint the same choice.
    highlighted_ = index;
    paintPaneButtons(index);
}

// Paints the row so that the button at index looks chosen. An index that matches no button, such
// as -1, paints them all as not chosen.
void Preferences1ViewController::paintPaneButtons(int index) {
    for (int i = 0; i < paneButtons_.size(); ++i) {
        auto *button = paneButtons_[i];
        const bool chosen = i == index;
        const QColor colour = chosen ? button->selectedColor() : button->deselectedColor();
        button->setCurrentColor(colour.isValid() ? colour : QColor(Qt::transparent));
        ui::setThemedStyleSheet(button, chosen ? QStringLiteral("color: white; border: none; padding: 4px 8px;")
                                               : QStringLiteral("color: @TabTextColor; border: none; padding: 4px 8px;"));
        button->update();
    }
}

// Slides one panel by changing its offset field. The field must be one of this object's three
// offsets, because its address is kept while the animation runs and tells which panel to move; an
// address that is neither of the two full-width panels' is taken for the location panel's.
void Preferences1ViewController::animate(int &field, int to, std::function<void()> done) {
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kAnimationMs);
    // Read before the field is overwritten below; after that the start would equal the end and
    // nothing would slide.
    animation->setStartValue(field);
    animation->setEndValue(to);
    field = to;
    int *target = &field;
    // The field holds the end value at once (what callers read); the drawing follows the animation.
    connect(animation, &QVariantAnimation::valueChanged, this, [this, target](const QVariant &value) {
        const int shown = value.toInt();
        if (target == &languagesOffset_) languagesPanel_->move(shown, 0);
        else if (target == &protocolsOffset_) protocolsPanel_->move(shown, 0);
        else settingsLocationPanel_->move(width() + shown, 0);
    });
    // The last step is taken from the fields, not from the animation. It also hides a panel that
    // has slid out, which is why the close methods do not hide anything themselves, and done runs
    // after that.
    connect(animation, &QVariantAnimation::finished, this, [this, done] {
        placePanels();
        if (done) done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void Preferences1ViewController::placePanels() {
    languagesPanel_->setGeometry(languagesOffset_, 0, width(), height());
    protocolsPanel_->setGeometry(protocolsOffset_, 0, width(), height());
    blocker_->setGeometry(rect());
    // The location panel is measured from the right edge: 0 puts it just outside, and the shown
    // offset is negative, with its size as the panel's width. If that offset were -300 in a screen
    // 620 wide, the panel would start at 320 and be 300 wide.
    settingsLocationPanel_->setGeometry(width() + settingsLocationLeft_, 0, -kSettingsLocationShown, height());
    // A full-width panel counts as closed once its offset reaches the screen's width. At a width
    // of 620, offset 0 shows it and 620 or more hides it.
    languagesPanel_->setVisible(languagesOffset_ < width());
    protocolsPanel_->setVisible(protocolsOffset_ < width());
    settingsLocationPanel_->setVisible(settingsLocationLeft_ != 0);
    // Raised from the bottom up, so this order is the stacking. The blocker has to come after the
    // two panels to cover them and before the chooser, which must still receive clicks.
    languagesPanel_->raise();
    protocolsPanel_->raise();
    blocker_->raise();
    settingsLocationPanel_->raise();
}

void Preferences1ViewController::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The panels and the blocker lie in no layout, so nothing else would fit them to the new size.
    placePanels();
}

void Preferences1ViewController::openLanguages() {
    // Shown before the slide, because placePanels sets the visibility only when the animation ends
    // and a hidden panel would slide unseen.
    languagesPanel_->show();
    languagesPanel_->raise();
    animate(languagesOffset_, 0);
}

void Preferences1ViewController::closeLanguages() {
    // The panel stays visible while it moves out; placePanels hides it at the end.
    animate(languagesOffset_, kPanelOut);
}

void Preferences1ViewController::openProtocols() {
    // The same order as in openLanguages: visible and on top first, then the slide.
    protocolsPanel_->show();
    protocolsPanel_->raise();
    animate(protocolsOffset_, 0);
}

void Preferences1ViewController::closeProtocols() {
    animate(protocolsOffset_, kPanelOut);
}

void Preferences1ViewController::openSettingsLocation() {
    blocker_->show();
    settingsLocationOpen = true;
    settingsLocationPanel_->show();
    // No start value is set, so the fade begins at the opacity the blocker has now, even if
    // another fade left it halfway.
    auto *fade = new QPropertyAnimation(blockerOpacity_, "opacity", this);
    fade->setDuration(kAnimationMs);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    animate(settingsLocationLeft_, kSettingsLocationShown);
    // Fits the blocker to the screen and puts it above the other panels but under the chooser. It
    // comes after animate, which has already set the offset; with the old value 0 it would hide
    // the panel again.
    placePanels();
}

// Slides the chooser out and fades the blocker. With announce set, observers hear of it after the
// slide, when the blocker is hidden and the flag is cleared.
void Preferences1ViewController::closeSettingsLocation(bool announce) {
    auto *fade = new QPropertyAnimation(blockerOpacity_, "opacity", this);
    fade->setDuration(kAnimationMs);
    fade->setEndValue(0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    QPointer<Preferences1ViewController> self(this);
    // Until the slide ends the blocker stays up and isSettingsLocationOpen still answers true.
    animate(settingsLocationLeft_, 0, [self, announce] {
        if (!self) return;
        self->blocker_->hide();
        settingsLocationOpen = false;
        if (announce)
            platform::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(notifications::kCountriesOpenedFrom),
                QVariantMap{{QStringLiteral("from"), QStringLiteral("Dashboard")}});
    });
}

// Closes the chooser in one step, without slide, fade or announcement. The offset has to be 0
// before placePanels runs, since that is what makes it hide the panel.
void Preferences1ViewController::switchedToDashboard() {
    blockerOpacity_->setOpacity(0.0);
    settingsLocationLeft_ = 0;
    blocker_->hide();
    settingsLocationOpen = false;
    placePanels();
}

void Preferences1ViewController::switchSegmentedControl(const QString &section) {
    // The container named is shown: flipping on every post went wrong when
    // the same section was posted twice.
    if (section != QLatin1String("app") && section != QLatin1String("vpn")) return;
    const bool app = section == QLatin1String("app");
    // The control may already show this segment; it is set only when it differs.
    if (segmented_->selectedSegmentIndex() != (app ? 1 : 0)) segmented_->setSelectedSegmentIndex(app ? 1 : 0);
    showContainer(app);
}

void Preferences1ViewController::showContainer(bool app) {
    // Nothing to do when the wanted container is already up. isVisibleTo looks at the container's
    // own state within this screen, so the test also holds while the screen itself is not shown.
    if (app == isShowingFirstView_ && (app ? containerViewAppSettings_ : containerViewVPNSettings_)->isVisibleTo(this))
        return;
    QWidget *show = app ? containerViewAppSettings_ : containerViewVPNSettings_;
    QWidget *hide = app ? containerViewVPNSettings_ : containerViewAppSettings_;
    // Shown before its fade starts, so both containers are visible while one fades out and the
    // other in.
    show->show();
    auto fadeOut = new QPropertyAnimation(hide->graphicsEffect(), "opacity", this);
    fadeOut->setDuration(kAnimationMs);
    fadeOut->setEndValue(0.0);
    QPointer<QWidget> hidden(hide);
    connect(fadeOut, &QPropertyAnimation::finished, this, [this, hidden, app] {
        // The choice may have changed during the fade. If "app" is followed quickly by "vpn", the
        // first fade ends with app true but isShowingFirstView_ false, so the VPN container,
        // wanted again by then, is not hidden.
        if (hidden && isShowingFirstView_ == app) hidden->hide();
    });
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
    auto fadeIn = new QPropertyAnimation(show->graphicsEffect(), "opacity", this);
    fadeIn->setDuration(kAnimationMs);
    fadeIn->setEndValue(1.0);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    isShowingFirstView_ = app;
}

// --- the preferences window ---

PreferencesViewController::PreferencesViewController(QWidget *parent) : QTabWidget(parent) {
    setObjectName(QStringLiteral("PreferencesViewController"));
    for (const auto &pane : kPanes) {
        QWidget *widget = instantiate(pane.storyboard, pane.identifier, this);
        // A pane that cannot be made still gets a tab, so the tab indexes stay equal to those of
        // kPanes.
        if (!widget) widget = placeholderPane(pane.titleKey).release();
        addTab(widget, localized(pane.titleKey));
    }
    // Connected after the tabs are added, so the change that the first addTab causes is not taken
    // for a choice by the user; previous_ is set by hand below instead.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        // The old pane's size is stored before didSelect resizes the window for the new one.
        if (previous_ >= 0) willSelect(previous_);
        didSelect(index);
        previous_ = index;
    });
    previous_ = currentIndex();
    QPointer<PreferencesViewController> self(this);
    // The notification is passed on to the GUI thread through the queue, as in the settings
    // screen, because the handler changes a tab icon.
    extensionToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(foundation::notifications::kExtensionStatusChanged), [self](const platform::Notification &) {
            QMetaObject::invokeMethod(
                qApp,
                [self] {
                    if (self) self->extensionStatusChanged();
                },
                Qt::QueuedConnection);
        });
    extensionStatusChanged();
}

void PreferencesViewController::showEvent(QShowEvent *event) {
    QTabWidget::showEvent(event);
    // Read again on each show, so the icon does not depend on a notification having arrived.
    extensionStatusChanged();
}

// Marks the protocols tab with a dot unless both stored extension statuses are Installed; one of
// the two is not enough.
void PreferencesViewController::extensionStatusChanged() {
    const auto &defaults = *platform::UserDefaults::standard();
    const bool installed =
        systemExtensionStatusFromRaw(defaults.integerForKey(
            QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus))) ==
            SystemExtensionStatus::Installed &&
        systemExtensionStatusFromRaw(defaults.integerForKey(
            QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus))) ==
            SystemExtensionStatus::Installed;
    protocolsTabImage_ = installed ? QStringLiteral("NSAdvanced") : QStringLiteral("PreferencesProtocolDot");
    // The image name is set even when there is no such tab; the icon needs one.
    if (count() <= kProtocolsTab) return;
    if (installed) {
        setTabIcon(kProtocolsTab, QIcon());
        return;
    }
    QPixmap dot(10, 10);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(ui::themeColor(QStringLiteral("ThemeColor")));
    painter.setPen(Qt::NoPen);
    // The circle is 8 wide in a 10 by 10 pixmap, which leaves a pixel on each side for the
    // smoothed edge.
    painter.drawEllipse(1, 1, 8, 8);
    // Painting has to be finished before the pixmap is copied into the icon.
    painter.end();
    setTabIcon(kProtocolsTab, QIcon(dot));
}

void PreferencesViewController::willSelect(int index) {
    // Sizes are kept by widget and not by index. An index without a widget, such as -1, stores
    // nothing.
    if (QWidget *pane = widget(index)) tabViewSizes_[pane] = pane->size();
}

void PreferencesViewController::didSelect(int index) {
    QWidget *top = window();
    // Without an enclosing window the tab widget is its own window, and there is no title or frame
    // to adjust.
    if (!top || top == this) return;
    top->setWindowTitle(tabText(index));
    QWidget *pane = widget(index);
    const auto it = pane ? tabViewSizes_.find(pane) : tabViewSizes_.end();
    // A pane that has not been left before has no stored size, so its first visit leaves the
    // window's size alone.
    if (it == tabViewSizes_.end()) return;
    // The top edge stays where it was.
    const QRect frame = top->geometry();
    // What the window needs besides the pane, such as the tab bar. With a window 520 high and a
    // pane of 480 this is 40, so a stored height of 400 gives a window of 440. The width never
    // shrinks here: a stored 600 in a 620 wide window keeps 620.
    const int extra = top->height() - pane->height();
    const int height = it->second.height() + extra;
    top->setGeometry(frame.x(), frame.y(), std::max(frame.width(), it->second.width()), height);
}

PreferencesWindowController::PreferencesWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("PreferencesWindowController"));
    // Closing destroys the window, so pointers to it end there. performPreferencesSegue therefore
    // looks for a living window each time and keeps none.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new PreferencesViewController(this);
    layout->addWidget(content_);
    setWindowTitle(content_->tabText(content_->currentIndex()));
    resize(620, 520);
    ui::setThemedStyleSheet(this, QStringLiteral("PreferencesWindowController, QTabWidget::pane { background: @WindowBackground; }"));
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

// Brings up the one preferences window, or makes it when none is found. A tab outside the range,
// such as -1, keeps the current tab.
PreferencesWindowController *performPreferencesSegue(int tab) {
    PreferencesWindowController *window = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<PreferencesWindowController *>(top)) window = found;
    // Made without a parent: it frees itself when closed.
    if (!window) window = new PreferencesWindowController;
    auto *content = window->contentViewController();
    if (tab >= 0 && tab < content->count()) content->setCurrentIndex(tab);
    // Choosing the tab that is already current emits no change and so does not reach didSelect;
    // the title is set here for that case too.
    window->setWindowTitle(content->tabText(content->currentIndex()));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Registers a factory for each screen; a widget is made only when one is asked for, and each
// request makes a new one. The real screens have to come before the loop, which fills in only the
// panes still missing.
void registerSettingsScreens(ui::ControllerRegistry &registry) {
    registry.registerController(QString::fromLatin1(kMainStoryboard), QString::fromLatin1(Preferences1ViewController::kIdentifier),
                                [] { return std::make_unique<Preferences1ViewController>(); });
    registry.registerController(QString::fromLatin1(ProtocolsViewController::kStoryboard),
                                QString::fromLatin1(ProtocolsViewController::kIdentifier),
                                [] { return std::make_unique<ProtocolsViewController>(); });
    registry.registerController(QString::fromLatin1(ProtocolsAlertViewController::kStoryboard),
                                QString::fromLatin1(ProtocolsAlertViewController::kIdentifier),
                                [] { return std::make_unique<ProtocolsAlertViewController>(); });
    registry.registerController(QString::fromLatin1(VPNSettingsViewController::kStoryboard),
                                QString::fromLatin1(VPNSettingsViewController::kIdentifier),
                                [] { return std::make_unique<VPNSettingsViewController>(); });
    registry.registerController(QString::fromLatin1(AdvancedPreferencesController::kStoryboard),
                                QString::fromLatin1(AdvancedPreferencesController::kIdentifier),
                                [] { return std::make_unique<AdvancedPreferencesController>(); });
    registry.registerController(QString::fromLatin1(GeneralViewController::kStoryboard),
                                QString::fromLatin1(GeneralViewController::kIdentifier),
                                [] { return std::make_unique<GeneralViewController>(); });
    registry.registerController(QString::fromLatin1(AppSettingsViewController::kStoryboard),
                                QString::fromLatin1(AppSettingsViewController::kIdentifier),
                                [] { return std::make_unique<AppSettingsViewController>(); });
    registry.registerController(QString::fromLatin1(LanguagesViewController::kStoryboard),
                                QString::fromLatin1(LanguagesViewController::kIdentifier),
                                [] { return std::make_unique<LanguagesViewController>(); });
    registry.registerController(QString::fromLatin1(SettingsLocationViewController::kStoryboard),
                                QString::fromLatin1(SettingsLocationViewController::kIdentifier),
                                [] { return std::make_unique<SettingsLocationViewController>(); });
    // Comes before the loop so that whatever it registers is found there and gets no placeholder.
    registerUpdateScreens(registry);
    // Panes of later changes; their own registrations replace these.
    for (const auto &pane : kPanes) {
        if (QLatin1String(pane.storyboard) == QLatin1String("Protocols")) continue;
        // Points to a string literal, which lasts as long as the program, so the factory may use
        // it at any later time.
        const char *key = pane.titleKey;
        // The settings screen also puts this pane into its sliding panel, so its placeholder gets
        // a back button that closes the panel.
        const bool languages = QLatin1String(pane.storyboard) == QLatin1String("Languages");
        if (!registry.contains(QString::fromLatin1(pane.storyboard), QString::fromLatin1(pane.identifier)))
            registry.registerController(QString::fromLatin1(pane.storyboard), QString::fromLatin1(pane.identifier),
                                        [key, languages] {
                                            return placeholderPane(key, languages ? notifications::kDismissLanguages
                                                                                  : nullptr);
                                        });
    }
    installProtocolNoticePresenter();
}

} // namespace vorlan::settings

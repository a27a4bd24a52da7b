/*
 * Lays out the side panel beside the connection tabs and keeps the waves centred behind the
 * Connect button. The constructor builds the pieces from Parts, then watches the button and its
 * holder; their events run placeWaves(), while the area's own resizing decides whether the side
 * panel fits. The waves live inside the dashboard's widget tree, not in this area's layout, so
 * they have to be placed by hand. The registration at the end hands the main window this area in
 * place of the bare screen.
 */
#include "app/dashboard/DashboardArea.h"

#include "app/dashboard/KyrelConnect.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <algorithm>

namespace vorlan::dashboard {

// Leaves `troubleshoot` unset, so tab 1 keeps its placeholder unless the caller supplies a view.
DashboardArea::Parts DashboardArea::Parts::standard() {
    Parts parts;
    parts.tabs = ConnectionStateViewController::Collaborators::standard();
    parts.panel = LeftPanelViewModel::Collaborators::standard();
    parts.panelHooks = LeftPanelViewController::Hooks::standard();
    parts.waves = DashboardWavesViewController::Collaborators::standard();
    return parts;
}

DashboardArea::DashboardArea(QWidget *dashboard, Parts parts, QWidget *parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(kDashboardAreaName));
    leftPanel_ = new LeftPanelViewController(std::move(parts.panel), std::move(parts.panelHooks));
    // The fixed width also holds while the panel is hidden, so resizeEvent() can compare against
    // it in both states.
    leftPanel_->setFixedWidth(leftPanel_->sizeHint().width());
    stateTabs_ = new ConnectionStateViewController(std::move(parts.tabs), dashboard);
    if (parts.troubleshoot) {
        auto [view, hook] = parts.troubleshoot();
        if (view) stateTabs_->setTroubleshootView(view, std::move(hook));
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(leftPanel_);
    layout->addWidget(stateTabs_, 1);

    // The waves go behind the Connect button's own (transparent) widget, in
    // the widget that holds it, and take no clicks.
    if (dashboard) button_ = dashboard->findChild<QWidget *>(QStringLiteral("buttonConnect"));
    // Stacking works between siblings only, so the waves need the holder's parent; a button
    // without a holder and a grandparent gets no waves.
    QWidget *holder = button_ ? button_->parentWidget() : nullptr;
    if (holder && holder->parentWidget()) {
        waves_ = new DashboardWavesViewController(std::move(parts.waves), holder->parentWidget());
        waves_->setAttribute(Qt::WA_TransparentForMouseEvents);
        waves_->animationView()->setAttribute(Qt::WA_TransparentForMouseEvents);
        waves_->stackUnder(holder);
        waves_->show();
        // The button can move inside its holder and the holder inside its parent; either shifts
        // the centre, so both are watched.
        button_->installEventFilter(this);
        holder->installEventFilter(this);
        placeWaves();
    }
}

void DashboardArea::placeWaves() {
    if (!waves_ || !button_) return;
    // Only around a shown button: the open details take its room, and the
    // rings would run behind their address and traffic.
    waves_->setVisible(button_->isVisibleTo(waves_->parentWidget()));
    // Rings from under the button out to twice its size, centred on it.
    const QPoint centre = button_->mapTo(waves_->parentWidget(), button_->rect().center());
    // The larger side counts and 200 is the floor: a 150 by 120 button gives 300, an 80 by 80 one
    // gives 200 instead of 160.
    const int side = std::max(200, 2 * std::max(button_->width(), button_->height()));
    waves_->resize(side, side);
    waves_->animationView()->setGeometry(0, 0, side, side);
    waves_->move(centre - QPoint(side / 2, side / 2));
}

void DashboardArea::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Compares the whole area's width, which hiding the panel does not change, so the result
    // cannot flip back and forth. With a panel 200 wide it shows from 670 on.
    leftPanel_->setVisible(width() >= leftPanel_->width() + kDashboardMinimumWidth);
}

bool DashboardArea::eventFilter(QObject *watched, QEvent *event) {
    if (watched->isWidgetType() && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                    event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placeWaves();
    return QWidget::eventFilter(watched, event);
}

void registerDashboardArea(ui::ControllerRegistry &registry,
                           std::function<DashboardEnvironment()> makeEnvironment,
                           std::function<DashboardArea::Parts()> makeParts) {
    registry.registerController(
        QString::fromLatin1(kDashboardStoryboard), QString::fromLatin1(kDashboardIdentifier),
        [makeEnvironment, makeParts]() -> std::unique_ptr<QWidget> {
            auto *screen =
                new DashboardScreen(makeEnvironment ? makeEnvironment() : applicationEnvironment());
            // The area takes the screen as tab 0, so the returned pointer owns both. Without
            // `makeParts` the standard collaborators are built anew for this area.
            return std::make_unique<DashboardArea>(screen, makeParts ? makeParts()
                                                                     : DashboardArea::Parts::standard());
        });
}

} // namespace vorlan::dashboard

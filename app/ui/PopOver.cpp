/*
 * Makes views from factories registered by class name, lays a view over the first window, and
 * implements the popover. Each time the popover is shown it takes its dim colour afresh, and the
 * sort flow then replaces that with a clear background and a "SortView" made on first need. A
 * click outside that view only posts the dismiss notification; hiding is left to whoever handles
 * it.
 */
#include "app/ui/PopOver.h"

#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>

namespace vorlan::ui {
namespace {

// Built on first use, so registering works whatever the order of start-up.
QHash<QString, ViewFactory> &factories() {
    static QHash<QString, ViewFactory> table;
    return table;
}

void post(const char *name) {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
}

} // namespace

void registerViewFactory(const QString &className, ViewFactory factory) {
    // A second registration under the same name replaces the first.
    factories().insert(className, std::move(factory));
}

QWidget *makeRegisteredView(const QString &className) {
    const auto it = factories().constFind(className);
    return it == factories().constEnd() || !*it ? nullptr : (*it)();
}

void showViewInFirstWindow(QWidget *view) {
    QWidget *window = firstWindow();
    if (!window || !view) return;
    // Parent and geometry are set only when the view is new to this window. setParent() also hides
    // a widget, so show() has to follow.
    if (view->parentWidget() != window) {
        view->setParent(window);
        view->setGeometry(window->rect());
    }
    view->show();
    view->raise();
    window->raise();
    window->activateWindow();
}

// ---------------------------------------------------------------- PopOver

PopOver::PopOver(QWidget *parent) : QWidget(parent), alphaBgColor(themeColor(QStringLiteral("DimColor"))) {
    setObjectName(QStringLiteral("PopOver"));
}

void PopOver::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    shownBackground_ = alphaBgColor;
    showFlowContent();
    update();
}

void PopOver::showFlowContent() {
    if (!popOverFlow) return;
    switch (*popOverFlow) {
    case PopOverFlow::sort:
        shownBackground_ = QColor(Qt::transparent);
        if (!sortView_) {
            sortView_ = makeRegisteredView(QStringLiteral("SortView"));
            if (!sortView_) break; // nobody registered one: the flow shows nothing
            sortView_->setParent(this);
            sortView_->adjustSize();
            // 24 pixels from the right edge: a popover 800 wide with a view 200 wide gives x =
            // 576. In a narrower popover x stops at 0.
            sortView_->move(std::max(0, width() - sortView_->width() - 24), 64);
        }
        sortView_->show();
        break;
    }
}

void PopOver::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Gone from the screen: out of the window's view tree too.
    if (parentWidget()) setParent(nullptr);
}

void PopOver::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), shownBackground_);
}

void PopOver::mousePressEvent(QMouseEvent *event) {
    // A click beside the content closes it, as the dimmed window's owner would.
    if (!sortView_ || !sortView_->geometry().contains(event->position().toPoint()))
        post(kDismissPopOverNotification);
    // Accepted so that the click does not travel on to the parent widget.
    event->accept();
}

} // namespace vorlan::ui

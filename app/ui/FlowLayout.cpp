/*
 * Lays items out from left to right and starts a new line when the next one does not fit.
 * Measuring and placing share place(), so heightForWidth() gives the height that setGeometry()
 * then uses for the same width. Empty items, such as hidden widgets, take no room and no spacing.
 */
#include "app/ui/FlowLayout.h"

#include <QWidget>
#include <algorithm>

namespace vorlan::ui {

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing)
    : horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // A layout owns its items but not their widgets, so only the items are deleted. takeAt()
    // returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) {
    items_.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), true);
}

QSize FlowLayout::minimumSize() const {
    // The widest item: anything narrower than the line wraps.
    QSize size;
    for (const QLayoutItem *item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem *item : items_) {
        if (item->isEmpty()) continue;
        // Spacing goes before every shown item but the first: widths 40 and 30 with spacing 10
        // give 80.
        width += item->sizeHint().width() + (shown++ ? horizontalSpacing_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    place(rect, false);
}

int FlowLayout::place(const QRect &rect, bool measureOnly) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : items_)
        if (!item->isEmpty()) shown.append(item);
    int x = area.x(), y = area.y(), lineHeight = 0;
    for (int i = 0; i < shown.size(); ++i) {
        QLayoutItem *item = shown[i];
        const QSize size = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        // QRect::right() is x + width - 1, hence the + 1. In an area 100 wide with spacing 10,
        // items 40 wide go at 0 and 50, and the third wraps. The first item of a line never wraps,
        // so no line is left empty.
        if (x > area.x() && x + size.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + verticalSpacing_;
            lineHeight = 0;
        }
        const bool atEnd = lastAtLineEnd_ && i == shown.size() - 1;
        const int left = atEnd ? area.right() + 1 - size.width() : x;
        if (!measureOnly) item->setGeometry(QRect(QPoint(left, y), size));
        x += size.width() + horizontalSpacing_;
        lineHeight = std::max(lineHeight, size.height());
    }
    const QMargins margins = contentsMargins();
    // y already includes the top margin, so only the bottom one is added.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace vorlan::ui

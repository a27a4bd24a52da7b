#pragma once
// Lays its widgets out in lines, left to right, starting a new line where the
// next one no longer fits: a row of buttons that wraps instead of being cut
// where the room is narrower than the row (a longer translation, a panel
// beside). Its height follows from the width it is given.
#include <QLayout>
#include <QList>

namespace vorlan::ui {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int horizontalSpacing = 8, int verticalSpacing = 6);
    ~FlowLayout() override;

    // The last widget sits at the end of its line (a link after buttons).
    void setLastAtLineEnd(bool on) { lastAtLineEnd_ = on; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem *itemAt(int index) const override { return items_.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (or only measures); the height used.
    int place(const QRect &rect, bool measureOnly) const;

    QList<QLayoutItem *> items_;
    int horizontalSpacing_, verticalSpacing_;
    bool lastAtLineEnd_ = false;
};

} // namespace vorlan::ui

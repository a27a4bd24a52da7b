#pragma once
// The small window a left click on the tray icon opens beside it, with the
// popover's content (state, location, the connection toggle). It closes on a
// click outside it (also on the icon again) and on Escape.
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

namespace vorlan::shell {

class StatusPopover : public QWidget {
    Q_OBJECT
public:
    explicit StatusPopover(std::unique_ptr<QWidget> content);
    QWidget *content() const { return content_; }

    // Opens next to `icon` (global coordinates; an empty or point-sized area
    // when the tray does not say where the icon is), inside that screen's
    // free area, or closes when open.
    void toggleBeside(const QRect &icon);
    void showBeside(const QRect &icon);

    // Where the window goes for `icon` on a screen whose free area is
    // `available`: under an icon in the upper half, over one in the lower
    // half, centred on it and kept inside.
    static QRect placement(const QRect &icon, const QSize &size, const QRect &available);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *content_ = nullptr;
};

} // namespace vorlan::shell

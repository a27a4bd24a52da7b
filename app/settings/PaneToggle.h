#pragma once
// The on/off switch of the VPN and advanced settings panes: a checkable
// button drawn as a switch, whose "imageName" names the state it shows
// ("toggle_switch_on" or "toggle_switch_off").
#include <QPushButton>

namespace vorlan::settings {

class PaneToggle : public QPushButton {
    Q_OBJECT
public:
    explicit PaneToggle(QWidget *parent = nullptr);
    // Shows `on` without emitting clicked.
    void render(bool on);
    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace vorlan::settings

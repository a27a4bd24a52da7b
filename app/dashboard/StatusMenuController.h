#pragma once
// The content of the tray item's popover: the connection's state, its
// location (the connection's, or the recommended one the toggle dials) and
// the toggle, all read from StatusMenuModel when it draws.
#include "app/dashboard/StatusMenuModel.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;

namespace vorlan::ui {
class CustomButton;
}

namespace vorlan::dashboard {

struct DashboardEnvironment;

class StatusMenuController : public QWidget {
    Q_OBJECT
public:
    StatusMenuController(std::unique_ptr<StatusMenuModel> model, std::function<QString(const char *key)> localized,
                         QWidget *parent = nullptr);
    StatusMenuModel &model() { return *model_; }
    ui::CustomButton *toggleButton() const { return toggle_; }

    // The toggle's action: the model's toggle, whatever the sender.
    void toggleConnection();
    // Reads the model again (also on each of its broadcasts and when shown).
    void render();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString text(const char *key) const;

    std::unique_ptr<StatusMenuModel> model_;
    std::function<QString(const char *key)> localized_;
    QLabel *state_ = nullptr;
    QLabel *caption_ = nullptr;
    QLabel *flag_ = nullptr;
    QLabel *location_ = nullptr;
    ui::CustomButton *toggle_ = nullptr;
};

// The popover's content over the dashboard's collaborators.
std::unique_ptr<StatusMenuController> makeStatusMenuController(const DashboardEnvironment &environment);

} // namespace vorlan::dashboard

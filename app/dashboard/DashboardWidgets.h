#pragma once
// The dashboard's widgets. They hold no decisions: the Connect button asks
// ConnectButtonModel and draws ConnectButtonPresenter's look; the panel draws
// ConnectionPanelPresenter's view state. Child widgets carry the outlet names
// as objectNames so tests and the integration find them.
#include "app/dashboard/ConnectButtonModel.h"
#include "app/dashboard/ConnectionPanel.h"
#include "app/ui/StyledViews.h"
#include "app/ui/Transitions.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;

namespace vorlan::dashboard {

// The round button; its look stands in for the vector animations.
class ConnectAnimationButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConnectAnimationButton(QWidget *parent = nullptr);
    void setLook(const ConnectButtonLook &look);
    const ConnectButtonLook &look() const { return look_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ConnectButtonLook look_{QStringLiteral("disconnected"), 100};
    QTimer spin_;
    int phase_ = 0;
};

class ConnectButtonController : public QWidget {
    Q_OBJECT
public:
    ConnectButtonController(ConnectButtonModel::Collaborators collaborators,
                            std::shared_ptr<platform::UserDefaults> appDefaults, QWidget *parent = nullptr);
    ConnectAnimationButton *buttonConnect() const { return button_; }
    const ConnectButtonPresenter &presenter() const { return presenter_; }

private:
    void render(vpn::KyrelConnectionState state, const std::optional<QString> &connectionId);
    void reread();
    void onMain(std::function<void()> work);

    ConnectButtonModel::Collaborators collaborators_;
    ConnectButtonModel model_;
    ConnectButtonPresenter presenter_;
    std::shared_ptr<platform::UserDefaults> appDefaults_;
    ConnectAnimationButton *button_ = nullptr;
    std::vector<platform::ObserverToken> tokens_;
};

// The connection panel: connect area, button area, recommended tile, live fields.
class ConnectionComponentsController : public QWidget {
    Q_OBJECT
public:
    ConnectionComponentsController(std::unique_ptr<ConnectionPanelPresenter> presenter,
                                   ConnectButtonController *connectButton, QWidget *parent = nullptr);
    ConnectionPanelPresenter &presenter() { return *presenter_; }
    ~ConnectionComponentsController() override;
    // Where the connection details are placed; shown while they are open.
    QWidget *detailsContainer() const { return detailsContainer_; }
    // The connection details (this panel owns them): they slide up into the
    // container when opened and down out of it when closed.
    void setConnectionDetails(QWidget *details);
    QWidget *connectionDetails() const { return detailsView_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitConnectView();
    void render();
    void placePauseMenu();
    void showDetails(bool open);

    std::unique_ptr<ConnectionPanelPresenter> presenter_;
    ui::CustomView *background_ = nullptr, *connectView_ = nullptr, *pauseView_ = nullptr;
    ui::CustomGradientView *recommendedView_ = nullptr;
    QFrame *bottomView_ = nullptr;
    QLabel *title_ = nullptr, *timer_ = nullptr, *ip_ = nullptr;
    QLabel *dataIn_ = nullptr, *dataInUnit_ = nullptr, *dataOut_ = nullptr, *dataOutUnit_ = nullptr;
    QLabel *inArrow_ = nullptr, *outArrow_ = nullptr;
    QLabel *caption_ = nullptr, *pause_ = nullptr, *arrow_ = nullptr, *flag_ = nullptr;
    // The tile's texts end in "…" where the tile is narrower than they are.
    ui::ElidedLabel *details_ = nullptr, *recommendedName_ = nullptr;
    QPushButton *favorite_ = nullptr; // the tile's favourite star
    QWidget *detailsContainer_ = nullptr;
    QWidget *detailsView_ = nullptr;
    bool detailsShown_ = false;
    ui::ConnectionDetailAnimationSegue detailsSegue_;
    QWidget *connectButton_ = nullptr;
    ui::CustomView *pauseMenu_ = nullptr; // the four pause options, over the panel above the control
    QPushButton *cards_[3] = {}; // the quick country cards
    bool appeared_ = false;
};

} // namespace vorlan::dashboard

#pragma once
// The sign-in screen's view: the intro face (logo with a sweeping light over a
// map), then the panel with title, sign-in and sign-up buttons, the support
// link and the onboarding carousel. Outlets by objectName: "logo",
// "mapImgView", "loginView", "mainTitle", "btnLogin", "createAccountButton",
// "contactSupportButton", "activityIndicator", "collectionView"; when no
// browser could be started "noBrowserNotice" with "noBrowserText" and the
// page's address in "noBrowserAddress".
#include "app/account/screens/LoginScreenModel.h"
#include "app/account/screens/OnboardingCarousel.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace vorlan::account::screens {

// The logo with a light band at `progress` (0: entering left, 1: gone right);
// the light touches only the logo's own pixels.
QImage shineImage(const QImage &plain, double progress);
// The product logo (drawn).
QImage productLogo(int height);

class LoginViewController : public QWidget {
    Q_OBJECT
public:
    explicit LoginViewController(std::unique_ptr<LoginScreenModel> model, QWidget *parent = nullptr);
    ~LoginViewController() override;
    LoginScreenModel &model() { return *model_; }

    void startLogoShine(double seconds);
    bool shining() const { return shineTimer_.isActive(); }

    // Makes the account-selection sheet (tests answer it).
    std::function<QDialog *(QWidget *parent)> makeAccountSheet;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showAccountSelection();
    void applyTexts();
    std::unique_ptr<LoginScreenModel> model_;
    QLabel *logo_ = nullptr;
    OnboardingCarousel *carousel_ = nullptr;
    QImage originalLogo_;
    QTimer shineTimer_;
    QElapsedTimer shineClock_;
    double shineSeconds_ = 2.0;
};

} // namespace vorlan::account::screens

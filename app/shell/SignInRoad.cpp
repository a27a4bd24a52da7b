/*
 * Takes a web sign-in from the button to its outcome. start() only opens the browser; the answer
 * comes later through the handler that install() sets on the shared OAuth service, and
 * redirectArrived() has a new login model authenticate it. The busy state therefore begins with
 * the redirect, not with the click. Failures of each step end in fail(), which logs them and shows
 * an alert if there is a presenter.
 */
#include "app/shell/SignInRoad.h"

#include "app/account/OAuthService.h"

#include <QDebug>
#include <QPointer>

namespace vorlan::shell {

std::shared_ptr<SignInRoad> SignInRoad::install(std::shared_ptr<ui::AlertPresenter> alerts,
                                                AuthenticationFactory makeAuthentication) {
    // The constructor is private, so std::make_shared cannot be used. A shared_ptr must own the
    // object, or weak_from_this() would yield an empty pointer. The service's handler holds it
    // weakly and drops a redirect that comes after its end.
    std::shared_ptr<SignInRoad> road(new SignInRoad(std::move(alerts), std::move(makeAuthentication)));
    std::weak_ptr<SignInRoad> weak = road;
    account::OAuthService::shared().setRedirectHandler([weak](const QUrl &redirect) {
        if (auto self = weak.lock()) self->redirectArrived(redirect);
    });
    return road;
}

SignInRoad::SignInRoad(std::shared_ptr<ui::AlertPresenter> alerts, AuthenticationFactory makeAuthentication)
    : alerts_(std::move(alerts)), makeAuthentication_(std::move(makeAuthentication)) {
    if (!makeAuthentication_) makeAuthentication_ = [] { return account::UserAuthentication::makeDefault(); };
}

SignInRoad::~SignInRoad() = default;

bool SignInRoad::start() {
    if (account::OAuthService::shared().startSignIn()) return true;
    fail(QStringLiteral("The sign-in page could not be opened in the browser."));
    return false;
}

void SignInRoad::redirectArrived(const QUrl &redirect) {
    // A fresh model per attempt: an earlier attempt's late answers go nowhere.
    model_ = account::LoginModel::make(makeAuthentication_());
    model_->delegate = weak_from_this();
    std::weak_ptr<SignInRoad> weak = weak_from_this();
    std::weak_ptr<account::LoginModel> weakModel = model_;
    updateRequest(true);
    model_->userAuthentication()->authenticate(
        redirect, [weak, weakModel](account::UserAuthentication::AuthenticationCase outcome) {
            auto self = weak.lock();
            auto model = weakModel.lock();
            // Returning before updateRequest(false) matters: an answer whose model is gone must
            // not clear the busy state of the attempt that replaced it.
            if (!self || !model) return;
            self->updateRequest(false);
            using Kind = account::UserAuthentication::AuthenticationCase::Kind;
            if (outcome.kind == Kind::AuthError || outcome.kind == Kind::UserInfoError) {
                self->fail(outcome.error ? outcome.error->message : QStringLiteral("The sign-in failed."));
                return;
            }
            // Outcomes other than the two errors are the model's to handle; it reports back
            // through the delegate methods below and can raise the busy state again.
            model->routeAuthenticationCase(outcome);
        });
}

void SignInRoad::updateRequest(bool inProcess) {
    // Both this class and the model report progress, so repeats are swallowed: true, true, false
    // emits busyChanged twice.
    if (inProcess_ == inProcess) return;
    inProcess_ = inProcess;
    emit busyChanged(inProcess);
}

void SignInRoad::showAccountSelection() {
    // Choosing among several VPN accounts is the account screens' sheet.
    qInfo() << "[Shell] several VPN accounts: the choice is made on the account screens";
}

void SignInRoad::signInFailed(const account::LoginError &error) {
    fail(error.text.isEmpty() ? QStringLiteral("The VPN password could not be fetched.") : error.text);
}

void SignInRoad::fail(const QString &message) {
    qWarning() << "[Shell] sign-in:" << message;
    if (!alerts_) return;
    ui::AlertRequest request;
    request.identifier = QStringLiteral("signInFailed");
    request.title = QStringLiteral("Sign-in");
    request.message = message;
    alerts_->present(request, [](int) {});
}

} // namespace vorlan::shell

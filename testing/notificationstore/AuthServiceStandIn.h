#pragma once
// A local stand-in for the notification store's authentication service:
// plain HTTP on 127.0.0.1, an ephemeral port, the one call the app makes,
// POST /v1/accounts:signInWithCustomToken?key=<API key> with
// {"token": …, "returnSecureToken": true}. It answers as the public service
// does: the ID token (a JWT whose subject is the token's user), a refresh
// token and "expiresIn"; a wrong key or an unknown token gets the service's
// 400 error body.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

namespace vorlan::testing {

class AuthServiceStandIn {
public:
    struct Request {
        QString path;
        QString key;
        QByteArray body;
    };

    explicit AuthServiceStandIn(QString apiKey);
    ~AuthServiceStandIn();
    AuthServiceStandIn(const AuthServiceStandIn &) = delete;
    AuthServiceStandIn &operator=(const AuthServiceStandIn &) = delete;

    bool isListening() const;
    QUrl baseUrl() const;
    // A custom token the operator's backend issued for `userId`.
    void acceptCustomToken(const QString &token, const QString &userId);
    std::vector<Request> requests() const;
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vorlan::testing

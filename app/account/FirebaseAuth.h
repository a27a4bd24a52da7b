#pragma once
// The notification store's authentication service over its public REST
// interface: a custom token becomes the store's ID and refresh tokens
// (POST <service>/v1/accounts:signInWithCustomToken?key=<API key>). Signing
// out forgets them, as the client library does; the interface has no call
// for it. Plain http only on loopback (local stacks).
#include "app/account/FirebaseService.h"
#include "app/foundation/FirebaseApp.h"

#include <QObject>
#include <QPointer>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vorlan::account {

class FirebaseAuth : public QObject, public NotificationStoreAuth {
    Q_OBJECT
public:
    explicit FirebaseAuth(std::shared_ptr<foundation::FirebaseApp> app, QObject *parent = nullptr);
    ~FirebaseAuth() override;

    void signIn(const QString &customToken) override;
    void signOut() override;

    bool isSignedIn() const { return idToken_.has_value(); }
    // The signed-in user's id (the ID token's subject).
    std::optional<QString> currentUserId() const { return userId_; }
    // Why the last sign-in failed (the service's message); empty after a success.
    QString lastError() const { return lastError_; }

signals:
    // A sign-in answered (signed in or not) or the user signed out.
    void authStateChanged();

private:
    void answered(QNetworkReply *reply, quint64 round);

    std::shared_ptr<foundation::FirebaseApp> app_;
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> pending_;
    quint64 round_ = 0; // a sign-out makes an answer still on its way stale
    std::optional<QString> idToken_;
    std::optional<QString> refreshToken_;
    std::optional<QString> userId_;
    QString lastError_;
};

} // namespace vorlan::account

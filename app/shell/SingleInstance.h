#pragma once
// One application per user: the first start listens on a local socket in a
// folder only the user can write (the runtime folder, else a private folder of
// ours in the user's cache folder); a second start hands its "dalvex:" address
// (if any) to the first one, asks it to come forward, and ends. Each side
// checks that the other runs as the same user before anything is said.
#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

namespace vorlan::shell {

inline constexpr const char *kRedirectScheme = "dalvex";

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket's path for this user; empty when there is no folder only
    // this user controls (then there is no single instance).
    static QString defaultServerName();

    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another instance answered; it got `arguments`' redirect
    // addresses and a request to come forward.
    bool handOverToRunningInstance(const QStringList &arguments, int timeoutMs = 1000);
    // Starts listening (removes a stale socket left by a crashed instance).
    bool listen();

    // Receiving side: set by the shell (bring the window forward) and by the
    // account layer (complete the sign-in with the redirect).
    std::function<void()> activate;
    std::function<void(const QUrl &)> openRedirect;

    // The redirect addresses among the arguments: "dalvex:" only.
    static QList<QUrl> redirectsIn(const QStringList &arguments);

private:
    void readFrom(class QLocalSocket *socket);
    QString serverName_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace vorlan::shell

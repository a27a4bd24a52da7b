#pragma once
// The inventory service client (JSON over HTTPS, sdk/README.md): the whole
// inventory, the recommended location and the connected location. Runs on
// the SDK's engine thread; answers there.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/inventory/AddressDialer.h"
#include "sdk/linux/inventory/InventoryDocument.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <functional>

namespace vorlan::sdk {

class InventoryClient : public QObject {
    Q_OBJECT
public:
    InventoryClient(QString baseURL, const QByteArray &extraCaPem, QObject *parent = nullptr);

    // The service's host and port as the base URL names them (port 443 when
    // it names none); an empty host when the URL is not https.
    QString host() const;
    quint16 port() const;

    // How the host name is resolved when no addresses are pinned; the
    // system's resolver unless set.
    void setResolver(HostResolver resolver) { resolver_ = std::move(resolver); }
    void setDialTiming(DialTiming timing) { timing_ = timing; }

    // `pinnedAddresses` (address literals, or empty): the request goes to the
    // first of them that accepts a connection (AddressDialer) instead of
    // resolving the host, still verifying the certificate for the host name.
    // The kill switch lets only known addresses through before a dial, and
    // the DNS question would not pass. Without them the host's resolved
    // addresses are tried the same way.
    void fetchInventory(std::function<void(Result<Inventory>)> done, const QStringList &pinnedAddresses = {});
    void fetchRecommended(std::function<void(Result<std::optional<KyrelLocation>>)> done,
                          const QStringList &pinnedAddresses = {});
    void fetchConnected(const QString &serverIp,
                        std::function<void(Result<std::optional<KyrelLocation>>)> done);

    // POSTs a JSON body to `path` (a protocol's own request to the service,
    // WireGuard's key registration) and answers with the reply's body.
    void post(const QString &path, const QStringList &pinnedAddresses, const QByteArray &body,
              std::function<void(Result<QByteArray>)> done);

    // The way to the service changed (a tunnel came or went): connections kept
    // open from before would carry the old way's source address and hang.
    void forgetConnections() { network_.clearConnectionCache(); }

private:
    void send(const QString &path, const QStringList &pinnedAddresses, const std::optional<QByteArray> &body,
              std::function<void(Result<QByteArray>)> done);
    void get(const QString &path, const QStringList &pinnedAddresses, std::function<void(Result<QByteArray>)> done);
    void request(QUrl url, const QHostAddress &address, const std::optional<QByteArray> &body,
                 std::function<void(Result<QByteArray>)> done);
    void fetchLocation(const QString &path, const QStringList &pinnedAddresses,
                       std::function<void(Result<std::optional<KyrelLocation>>)> done);

    HostResolver resolver_ = systemResolver();
    DialTiming timing_;
    QString baseURL_;
    QSslConfiguration ssl_;
    QNetworkAccessManager network_;
};

} // namespace vorlan::sdk

#pragma once
// The inventory service client (JSON over HTTPS, sdk/README.md): the whole
// inventory, the recommended location and the connected location. Runs on
// the SDK's engine thread; answers there.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/InventoryDocument.h"
#include "sdk/linux/wireguard/WireGuardProfile.h"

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

    // `pinnedAddress` (an address literal, or empty): the request goes to that
    // address instead of resolving the host, still verifying the certificate
    // for the host name. The kill switch lets only known addresses through
    // before a dial, and the DNS question would not pass.
    void fetchInventory(std::function<void(Result<Inventory>)> done, const QString &pinnedAddress = {});
    void fetchRecommended(std::function<void(Result<std::optional<KyrelLocation>>)> done,
                          const QString &pinnedAddress = {});
    void fetchConnected(const QString &serverIp,
                        std::function<void(Result<std::optional<KyrelLocation>>)> done);

    // Registers this device's WireGuard public key (POST /v1/wireguard/keys);
    // the answer is the device's tunnel addresses and DNS.
    void registerWireGuardKey(const QString &publicKey, const QString &pinnedAddress,
                              std::function<void(Result<WireGuardAssignment>)> done);

private:
    void send(const QString &path, const QString &pinnedAddress, const std::optional<QByteArray> &body,
              std::function<void(Result<QByteArray>)> done);
    void get(const QString &path, const QString &pinnedAddress, std::function<void(Result<QByteArray>)> done);
    void fetchLocation(const QString &path, const QString &pinnedAddress,
                       std::function<void(Result<std::optional<KyrelLocation>>)> done);

    QString baseURL_;
    QSslConfiguration ssl_;
    QNetworkAccessManager network_;
};

} // namespace vorlan::sdk

#pragma once
// The inventory service client (JSON over HTTPS, sdk/README.md): the whole
// inventory, the recommended location and the connected location. Runs on
// the SDK's engine thread; answers there.
#include "platform/Error.h"
#include "sdk/KyrelRecords.h"
#include "sdk/linux/InventoryDocument.h"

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

    void fetchInventory(std::function<void(Result<Inventory>)> done);
    void fetchRecommended(std::function<void(Result<std::optional<KyrelLocation>>)> done);
    void fetchConnected(const QString &serverIp,
                        std::function<void(Result<std::optional<KyrelLocation>>)> done);

private:
    void get(const QString &path, std::function<void(Result<QByteArray>)> done);
    void fetchLocation(const QString &path, std::function<void(Result<std::optional<KyrelLocation>>)> done);

    QString baseURL_;
    QSslConfiguration ssl_;
    QNetworkAccessManager network_;
};

} // namespace vorlan::sdk

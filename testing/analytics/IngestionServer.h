#pragma once
// A local stand-in for the analytics service's ingestion API: plain HTTP on
// 127.0.0.1, an ephemeral port, POST /track. Records every request and answers
// with a status the test chooses.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <memory>
#include <vector>

namespace vorlan::testing {

class IngestionServer {
public:
    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> query;
        QMap<QString, QString> headers; // names in lower case
        QByteArray body;
    };

    // Starts listening at once; `port` 0 picks a free port.
    explicit IngestionServer(int port = 0);
    ~IngestionServer();
    IngestionServer(const IngestionServer &) = delete;
    IngestionServer &operator=(const IngestionServer &) = delete;

    bool isListening() const;
    int port() const;
    QUrl baseUrl() const;

    // The answer to the next requests (default 200 {"status":1,"error":null}).
    void respondWith(int status, const QByteArray &body);
    std::vector<Request> requests() const;
    // Names of the events in accepted requests, in arrival order.
    std::vector<QByteArray> acceptedEventNames() const;

    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vorlan::testing

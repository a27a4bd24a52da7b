/*
 * Runs a local HTTP server that records each POST to /track and answers with a status and body the
 * test can change. The constructor binds and starts the listening thread; handlers then fill the
 * shared State under its mutex, and the accessors return copies taken under the same mutex.
 * Requests are kept whatever the answer, event names only when the answer is a 2xx.
 */
#include "testing/analytics/IngestionServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace vorlan::testing {

// The port stays -1 when binding fails, and then no thread is started.
struct IngestionServer::State {
    httplib::Server server;
    std::thread thread;
    int port = -1;
    mutable std::mutex mutex;
    int status = 200;
    QByteArray body = R"({"status":1,"error":null})";
    std::vector<Request> requests;
    std::vector<QByteArray> accepted;
};

IngestionServer::IngestionServer(int port) : state_(std::make_unique<State>()) {
    State *s = state_.get();
    s->server.Post("/track", [s](const httplib::Request &req, httplib::Response &res) {
        Request recorded;
        recorded.method = QString::fromStdString(req.method);
        recorded.path = QString::fromStdString(req.path);
        for (const auto &[key, value] : req.params) {
            recorded.query.insert(QString::fromStdString(key), QString::fromStdString(value));
        }
        for (const auto &[key, value] : req.headers) {
            // Names are lowercased so that a test can look a header up without knowing how the
            // client spelled it.
            recorded.headers.insert(QString::fromStdString(key).toLower(), QString::fromStdString(value));
        }
        recorded.body = QByteArray::fromStdString(req.body);
        // Held from here to the end, so the status that decides about acceptance is also the one
        // sent.
        std::lock_guard lock(s->mutex);
        // If a batch is answered 500 and sent again for a 200, requests holds it twice but
        // accepted names its events once. A body that is not a JSON array adds no names.
        if (s->status >= 200 && s->status < 300) {
            for (const auto &event : QJsonDocument::fromJson(recorded.body).array()) {
                s->accepted.push_back(event.toObject().value(QStringLiteral("event")).toString().toUtf8());
            }
        }
        s->requests.push_back(std::move(recorded));
        res.status = s->status;
        res.set_content(s->body.toStdString(), "application/json");
    });
    // Port 0 takes any free port; another number is used as given or fails.
    s->port = port == 0 ? s->server.bind_to_any_port("127.0.0.1")
                        : (s->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (s->port > 0) {
        s->thread = std::thread([s] { s->server.listen_after_bind(); });
        // stop() only reaches a server that has started listening.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!s->server.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

IngestionServer::~IngestionServer() {
    stop();
}

bool IngestionServer::isListening() const {
    return state_->server.is_running();
}

int IngestionServer::port() const {
    return state_->port;
}

QUrl IngestionServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(state_->port));
}

// Applies to all later requests until the next call, with status and body changed together.
void IngestionServer::respondWith(int status, const QByteArray &body) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    state_->body = body;
}

std::vector<IngestionServer::Request> IngestionServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<QByteArray> IngestionServer::acceptedEventNames() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

// A thread that never started or was already joined is not joinable, so repeated calls, including
// the destructor's, do nothing.
void IngestionServer::stop() {
    if (!state_->thread.joinable()) return;
    state_->server.stop();
    state_->thread.join();
}

} // namespace vorlan::testing

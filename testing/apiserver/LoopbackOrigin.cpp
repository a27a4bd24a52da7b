/*
 * Runs an httplib server on its own thread and answers through one handler that copies each GET or
 * POST into a list before choosing between redirect and fixed reply. The caller's thread and
 * httplib's threads meet in Impl, whose mutex guards the list and the answer settings. The answer
 * may be set before or after start(), while origin() needs a successful start() for its port.
 */
#include "testing/apiserver/LoopbackOrigin.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace vorlan::testing {

// Kept on the heap so that the handler can hold a plain pointer to it. https and port are written
// before the thread starts and take no lock.
struct LoopbackOrigin::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    bool https = false;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    int redirectStatus = 0;
    std::string redirectOrigin;
    int replyStatus = 200;
    std::string replyType = "application/json";
    std::string replyBody = "{}";
};

LoopbackOrigin::LoopbackOrigin(const TestPki *pki) : impl_(std::make_unique<Impl>()) {
    if (pki) {
        impl_->server = std::make_unique<httplib::SSLServer>(pki->serverCertPath.c_str(), pki->serverKeyPath.c_str());
        impl_->https = true;
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
}

LoopbackOrigin::~LoopbackOrigin() {
    if (impl_->server->is_running()) impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool LoopbackOrigin::start() {
    if (!impl_->server->is_valid()) return false;
    Impl *impl = impl_.get();
    auto handler = [impl](const httplib::Request &req, httplib::Response &res) {
        RecordedRequest record{req.method, req.path, req.get_header_value("Host"), {}, {}, req.body};
        for (const auto &[k, v] : req.params)
            record.query.emplace(k, v);
        for (const auto &[k, v] : req.headers)
            record.headers.emplace(k, v);
        std::lock_guard lock(impl->mutex);
        impl->requests.push_back(record);
        if (impl->redirectStatus != 0) {
            res.status = impl->redirectStatus;
            // The target holds path and query as sent, so /a?b=1 becomes redirectOrigin followed
            // by /a?b=1; the origin must not end in a slash.
            res.set_header("Location", impl->redirectOrigin + req.target);
            return;
        }
        res.status = impl->replyStatus;
        res.set_content(impl->replyBody, impl->replyType.c_str());
    };
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    // Binding here rather than on the thread fixes the port before origin() is asked.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) return false;
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Waits at most 500 times 10 ms, 5 seconds, for the listener.
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return impl_->server->is_running();
}

std::string LoopbackOrigin::origin() const {
    return (impl_->https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void LoopbackOrigin::redirectTo(int status, const std::string &toOrigin) {
    // Both change under one lock, so no request sees the new status with the old origin.
    std::lock_guard lock(impl_->mutex);
    impl_->redirectStatus = status;
    impl_->redirectOrigin = toOrigin;
}

void LoopbackOrigin::setReply(int status, const std::string &contentType, const std::string &body) {
    std::lock_guard lock(impl_->mutex);
    impl_->replyStatus = status;
    impl_->replyType = contentType;
    impl_->replyBody = body;
}

std::vector<RecordedRequest> LoopbackOrigin::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void LoopbackOrigin::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

} // namespace vorlan::testing

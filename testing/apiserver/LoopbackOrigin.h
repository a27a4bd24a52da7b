#pragma once
// One origin on 127.0.0.1 for redirect trials: plain http, or https with the
// test PKI's certificate. It answers every request either with a redirect to
// another origin (same path and query) or with a fixed reply, and records
// what reached it. Two of them on two ports are two origins.
#include "testing/apiserver/ApiTestServer.h"

#include <memory>
#include <string>
#include <vector>

namespace vorlan::testing {

class LoopbackOrigin {
public:
    explicit LoopbackOrigin(const TestPki *pki); // nullptr: plain http
    ~LoopbackOrigin();
    LoopbackOrigin(const LoopbackOrigin &) = delete;
    LoopbackOrigin &operator=(const LoopbackOrigin &) = delete;

    bool start();
    std::string origin() const; // "https://127.0.0.1:<port>"
    // Every request gets `status` and a Location at `toOrigin`; status 0: the reply below.
    void redirectTo(int status, const std::string &toOrigin);
    void setReply(int status, const std::string &contentType, const std::string &body);
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vorlan::testing

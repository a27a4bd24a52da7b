#pragma once
// A small help site on 127.0.0.1 over HTTPS: the FAQ page ("/", with its
// "faqs" section), the support centre ("/Home/Support"), the live-chat page
// ("/Home/LiveChat"), the account page and a sign-in page whose link leads
// to "/callback?code=help-code". Records the paths and queries asked for.
#include "testing/apiserver/TestPki.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace vorlan::testing {

class HelpSite {
public:
    HelpSite();
    ~HelpSite();
    bool start(const TestPki &pki, int port = 0);
    void stop();
    int port() const { return port_; }
    // "path?query" of every request, in order.
    std::vector<std::string> requests() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    int port_ = 0;
};

} // namespace vorlan::testing

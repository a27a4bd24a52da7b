#pragma once
// A throw-away certificate authority and a server certificate for
// "localhost" and 127.0.0.1, made with OpenSSL for one test run.
#include <optional>
#include <string>

namespace vorlan::testing {

struct TestPki {
    std::string caCertPath;
    std::string serverCertPath;
    std::string serverKeyPath;
    std::string caPem; // to trust in the client
};

// Writes ca.pem, server.pem and server-key.pem into `directory` (which must
// exist). No value when OpenSSL refuses a step.
std::optional<TestPki> makeTestPki(const std::string &directory);

} // namespace vorlan::testing

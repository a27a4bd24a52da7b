// Standalone operator API stand-in for the local demo stack:
//   vorlan-apiserver --dir DIR [--port N]
// makes a throw-away CA in DIR, prints the port and the CA path, serves until
// SIGINT or SIGTERM.
#include "testing/apiserver/ApiTestServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}
} // namespace

int main(int argc, char **argv) {
    std::string dir;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: %s --dir DIR [--port N]\n", argv[0]);
        return 2;
    }
    const auto pki = vorlan::testing::makeTestPki(dir);
    if (!pki) {
        std::fprintf(stderr, "could not make the test certificates in %s\n", dir.c_str());
        return 1;
    }
    vorlan::testing::ApiTestServer server;
    if (!server.start(*pki, port)) {
        std::fprintf(stderr, "could not listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("port %d\nca %s\n", server.port(), pki->caCertPath.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested)
        pause();
    server.stop();
    return 0;
}

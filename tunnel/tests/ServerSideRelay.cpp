// The server's half of scrambling for tests and the benchmark: listens where
// clients connect, undoes their scrambling and passes the packets to a plain
// openvpn server, scrambling its answers. Built from the same relay as the
// client's, with the sides swapped.
//
//   scramble_server_relay [--client] LISTEN_ADDRESS LISTEN_PORT TARGET_ADDRESS TARGET_PORT udp|tcp METHOD [KEY]
//
// --client: the tunnel program's half instead (plain where it listens, scrambled towards the target),
// so the throughput benchmark can put the same two relays in front of one server with scrambling on
// or off (METHOD "none").
//
// Prints "ready" once listening and runs until SIGTERM or SIGINT.
#include "tunnel/relay/ScrambleRelay.h"
#include "tunnel/scramble/ScrambleOption.h"

#include <csignal>
#include <cstdio>
#include <string>

using namespace vorlan::tunnel;

int main(int argc, char **argv) {
    const bool client = argc > 1 && std::string(argv[1]) == "--client";
    if (client) {
        --argc;
        ++argv;
    }
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s [--client] LISTEN_ADDRESS LISTEN_PORT TARGET_ADDRESS TARGET_PORT udp|tcp METHOD "
                     "[KEY]\n",
                     argv[0]);
        return 2;
    }
    std::string line = std::string("scramble ") + argv[6];
    if (argc > 7) line += std::string(" ") + argv[7];
    auto option = takeScrambleOption(line + "\n");
    if (!option) {
        std::fprintf(stderr, "%s\n", option.error().message.c_str());
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // before the relay's thread starts

    const std::string listenAddress = argv[1];
    relay::ScrambleRelay relay({option.value().scramble, !client, !client, listenAddress,
                                std::uint16_t(std::stoi(argv[2])),
                                [](const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }});
    const bool tcp = std::string(argv[5]) == "tcp";
    const auto prepared = relay.prepare(
        {argv[3], std::uint16_t(std::stoi(argv[4])), tcp ? relay::Transport::Tcp : relay::Transport::Udp, 0},
        listenAddress.find(':') != std::string::npos);
    if (!prepared.error.empty()) {
        std::fprintf(stderr, "%s\n", prepared.error.c_str());
        return 1;
    }
    std::printf("ready %u\n", unsigned(prepared.listenPort));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

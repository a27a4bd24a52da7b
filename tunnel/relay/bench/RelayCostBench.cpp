// CPU time the relays spend per packet: a sender on loopback → a client relay
// → a server relay → a sink, at a fixed packet rate sent in bursts. The
// relays' share is the process's CPU time less the sender's and the sink's
// threads. Prints microseconds per packet and the share delivered. Not a test.
//
//   scramble_relay_cost_bench [PACKETS_PER_SECOND] [BURST] [SECONDS] [SIZE]
#include "tunnel/relay/ScrambleRelay.h"
#include "tunnel/relay/tests/LoopbackSockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vorlan::tunnel;
using namespace std::chrono;
using vorlan::tunnel::relay::loopback_sockets::loopback;

namespace {

// The thread clock covers only the calling thread, so the sender and the sink each read it
// themselves as their last step; main can't read it for them.
double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// User plus system time of the whole process. Threads that have already been joined still count,
// so the sender's and sink's shares can be subtracted afterwards.
double processSeconds() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is no number, and the clamp turns that into 1. The rate must not
    // be 0 because the burst period is divided by it.
    const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
    const int burst = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    const double seconds = argc > 3 ? std::max(0.1, std::atof(argv[3])) : 3;
    // Clamped before the cast, since a negative int would become a huge std::size_t. 0 is allowed
    // and sends empty datagrams.
    const std::size_t size = argc > 4 ? std::size_t(std::max(0, std::atoi(argv[4]))) : 1400;
    const Scramble scramble{ScrambleObfuscate, 5, "s3cr1"};

    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sinkAddress = loopback(0);
    ::bind(sink, reinterpret_cast<sockaddr *>(&sinkAddress), sizeof sinkAddress);
    // Binding to port 0 lets the kernel choose; getsockname writes the chosen port back into
    // sinkAddress, where the server relay's target is taken from.
    socklen_t length = sizeof sinkAddress;
    ::getsockname(sink, reinterpret_cast<sockaddr *>(&sinkAddress), &length);
    const int big = 4 << 20;
    ::setsockopt(sink, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);

    relay::ScrambleRelay server({scramble, true, true, "127.0.0.1", 0, {}});
    // The server side goes first because the client relay's target is the port this call reports.
    const auto serverSide = server.prepare({"127.0.0.1", ntohs(sinkAddress.sin_port), relay::Transport::Udp, 0});
    relay::ScrambleRelay client({scramble, false, false, {}, 0, {}});
    const auto clientSide = client.prepare({"127.0.0.1", serverSide.listenPort, relay::Transport::Udp, 0});
    if (!serverSide.error.empty() || !clientSide.error.empty()) {
        std::fprintf(stderr, "relay: %s%s\n", serverSide.error.c_str(), clientSide.error.c_str());
        return 1;
    }

    std::atomic<bool> done = false;
    std::atomic<long> delivered = 0;
    // Plain doubles suffice: each is written by one thread and read by main only after that thread
    // is joined.
    double sinkSeconds = 0, senderSeconds = 0;
    std::thread receiver([&] {
        std::vector<char> buffer(70000);
        while (!done) {
            pollfd p{sink, POLLIN, 0};
            // The 100 ms timeout bounds how long the thread takes to notice `done`. The inner loop
            // accepts 0 as well, so empty datagrams count as delivered.
            if (::poll(&p, 1, 100) == 1)
                while (::recv(sink, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0)
                    ++delivered;
        }
        sinkSeconds = threadSeconds();
    });

    const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in relayAddress = loopback(clientSide.listenPort);
    ::connect(out, reinterpret_cast<const sockaddr *>(&relayAddress), sizeof relayAddress);
    const std::vector<char> packet(size, 7);
    // Taken once both relays are prepared, so their setup is not charged to the packets.
    const double before = processSeconds();
    long sent = 0;
    std::thread sender([&] {
        const auto start = steady_clock::now();
        // With the defaults, 1e9 * 16 / 50000 = 320000 ns between bursts. 1e9 makes the arithmetic
        // floating point, so the product cannot overflow an int.
        const auto period = nanoseconds(long(1e9 * burst / rate));
        auto next = start;
        while (steady_clock::now() - start < duration<double>(seconds)) {
            for (int i = 0; i < burst; ++i)
                if (::send(out, packet.data(), packet.size(), 0) >= 0) ++sent;
            // Advances from the schedule, not from the current time: after a late wake-up the next
            // bursts follow without a pause until the average rate is met again.
            next += period;
            std::this_thread::sleep_until(next);
        }
        senderSeconds = threadSeconds();
    });
    sender.join();
    std::this_thread::sleep_for(milliseconds(300)); // the last bursts drain
    done = true;
    receiver.join();
    // For example, 0.6 s left over after 150000 packets prints as 4.00 us/packet. Main's own small
    // share stays in this figure.
    const double relays = processSeconds() - before - senderSeconds - sinkSeconds;
    std::printf("%d packets/s in bursts of %d, %zu bytes, %.1f s: delivered %.4f; relays %.2f us/packet "
                "(sender %.2f, sink %.2f)\n",
                rate, burst, size, seconds, sent ? double(delivered) / double(sent) : 0.0,
                sent ? relays * 1e6 / double(sent) : 0.0, sent ? senderSeconds * 1e6 / double(sent) : 0.0,
                sent ? sinkSeconds * 1e6 / double(sent) : 0.0);
    ::close(out);
    ::close(sink);
    return 0;
}

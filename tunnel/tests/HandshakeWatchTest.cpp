// The handshake watch fed the steps openvpn logs, at chosen times: what counts
// as a refusal, and when a silence does.
#include "tunnel/HandshakeWatch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorlan::tunnel {
namespace {

using Refusal = HandshakeWatch::Refusal;

// One step at a time: s sending, c connected, a answered, v verified,
// C closed (orderly), R reset; each at its own time.
struct Step {
    char what;
    qint64 atMs;
};

struct Outcome {
    Refusal closedAs = Refusal::None; // what the last close gave
    qint64 deadline = -1;             // the silence deadline after the last step
    Refusal silenceMeans = Refusal::None;
};

Outcome feed(bool watchUnanswered, const std::vector<Step> &steps) {
    HandshakeWatch watch;
    watch.reset(watchUnanswered);
    Outcome outcome;
    for (const Step &step : steps) {
        switch (step.what) {
        case 's':
            watch.sending(step.atMs);
            break;
        case 'c':
            watch.connected(step.atMs);
            break;
        case 'a':
            watch.answered(step.atMs);
            break;
        case 'v':
            watch.verified();
            break;
        case 'C':
            outcome.closedAs = watch.closed(true);
            break;
        case 'R':
            outcome.closedAs = watch.closed(false);
            break;
        }
    }
    outcome.deadline = watch.silenceDeadline();
    if (outcome.deadline >= 0) outcome.silenceMeans = watch.silenceMeans();
    return outcome;
}

TEST(HandshakeWatchTest, ClosesAndSilencesCountOnlyWhereTheyAreTheServersAnswer) {
    constexpr qint64 floor = HandshakeWatch::kSilenceFloorMs;
    constexpr qint64 trips = HandshakeWatch::kSilenceRoundTrips;
    struct Case {
        const char *name;
        bool watchUnanswered;
        std::vector<Step> steps;
        Outcome expected;
    } cases[] = {
        // Over TCP: the server closes on a packet its key does not open.
        {"one close without an answer is not yet a refusal", true, {{'s', 0}, {'c', 2}, {'C', 3}}, {}},
        {"two closes in a row without an answer",
         true,
         {{'s', 0}, {'c', 2}, {'C', 3}, {'s', 1003}, {'c', 1005}, {'C', 1006}},
         {Refusal::Unanswered}},
        {"two closes in a row during the TLS handshake",
         true,
         {{'s', 0}, {'c', 2}, {'a', 10}, {'C', 11}, {'s', 1011}, {'c', 1013}, {'a', 1020}, {'C', 1021}},
         {Refusal::TlsRefused}},
        {"closes of two kinds are not two in a row",
         true,
         {{'s', 0}, {'c', 2}, {'C', 3}, {'s', 1003}, {'c', 1005}, {'a', 1010}, {'C', 1011}},
         {}},
        {"a reset between two closes starts the count again",
         true,
         {{'s', 0},
          {'c', 2},
          {'C', 3},
          {'s', 1003},
          {'c', 1005},
          {'R', 1006},
          {'s', 2006},
          {'c', 2008},
          {'C', 2009}},
         {}},
        {"resets are never a refusal",
         true,
         {{'s', 0}, {'c', 2}, {'R', 3}, {'s', 1003}, {'c', 1005}, {'R', 1006}},
         {}},
        {"closes after the server's certificate passed are not the handshake's",
         true,
         {{'s', 0}, {'c', 2}, {'a', 10}, {'v', 20}, {'C', 30}, {'s', 1030}, {'c', 1032}, {'C', 1033}},
         {}},
        // Silences: from the connection (a wrapped control channel over TCP)
        // or from the server's first answer, for the floor and three of the
        // slowest round trips.
        {"a TCP connection nobody answers",
         true,
         {{'s', 0}, {'c', 100}},
         {Refusal::None, 100 + floor + trips * 100, Refusal::Unanswered}},
        {"a TCP connection nobody answers, with no key to be refused", false, {{'s', 0}, {'c', 100}}, {}},
        {"a server silent after its first answer over UDP",
         false,
         {{'s', 0}, {'a', 300}},
         {Refusal::None, 300 + floor + trips * 300, Refusal::TlsRefused}},
        {"the slowest round trip of the start sets the window",
         true,
         {{'s', 0}, {'c', 150}, {'a', 450}},
         {Refusal::None, 450 + floor + trips * 300, Refusal::TlsRefused}},
        {"a retransmitted first packet makes the window longer, never shorter",
         false,
         {{'s', 0}, {'a', 2400}},
         {Refusal::None, 2400 + floor + trips * 2400, Refusal::TlsRefused}},
        {"the server's certificate ends the watch", false, {{'s', 0}, {'a', 300}, {'v', 600}}, {}},
        {"a close ends the silence of its connection", true, {{'s', 0}, {'c', 2}, {'C', 3}}, {}},
        {"the next connection is watched afresh",
         true,
         {{'s', 0}, {'c', 2}, {'C', 3}, {'s', 1003}, {'c', 1005}},
         {Refusal::None, 1005 + floor + trips * 2, Refusal::Unanswered}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = feed(c.watchUnanswered, c.steps);
        EXPECT_EQ(got.closedAs, c.expected.closedAs);
        EXPECT_EQ(got.deadline, c.expected.deadline);
        EXPECT_EQ(got.silenceMeans, c.expected.silenceMeans);
    }
}

} // namespace
} // namespace vorlan::tunnel

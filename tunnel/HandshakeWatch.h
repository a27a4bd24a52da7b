#pragma once
// Tells a server that refuses the handshake from a slow or briefly busy one,
// by what openvpn logs before the server's certificate is verified.
//
// Over TCP an openvpn 2.6 server closes the connection at once on a packet
// its control-channel key does not open, and on a TLS handshake it cannot
// make (no common TLS version or suite): two such closes in a row are its
// answer, however slow the link. A reset is not counted: anything on the
// way may send one.
//
// Where the server only falls silent (over UDP it sends nothing back, not
// even an acknowledgement), silence counts once it has outlasted openvpn's
// first retransmission (its whole-second clock sends it 2 to 3 s after the
// packet) and the round trips this start measured, so that one lost packet
// or a slow link is not taken for a refusal.
#include <QtGlobal>

#include <algorithm>

namespace vorlan::tunnel {

class HandshakeWatch {
public:
    enum class Refusal {
        None,
        Unanswered, // the server never answered the handshake's first packet
        TlsRefused, // it answered, then gave up the TLS handshake
    };

    static constexpr qint64 kSilenceFloorMs = 3000;
    static constexpr qint64 kSilenceRoundTrips = 3;
    static constexpr int kClosesInARow = 2;

    // A new start: nothing measured yet. `watchUnanswered`: a TCP server
    // that takes the connection and never answers is refusing (the profile
    // wraps the control channel, so a server of another key drops it).
    void reset(bool watchUnanswered) {
        *this = HandshakeWatch();
        watchUnanswered_ = watchUnanswered;
    }

    // openvpn sends the handshake's first packet (over TCP: it connects).
    void sending(qint64 nowMs) {
        if (verified_) return;
        attemptAt_ = nowMs;
        connectedAt_ = -1;
        answered_ = false;
        silenceFrom_ = -1;
    }
    // The TCP connection is made: one round trip.
    void connected(qint64 nowMs) {
        if (verified_) return;
        measure(nowMs, attemptAt_);
        connectedAt_ = nowMs;
        silenceFrom_ = watchUnanswered_ ? nowMs : -1;
    }
    // The server answered the first packet: one more round trip.
    void answered(qint64 nowMs) {
        if (verified_) return;
        measure(nowMs, connectedAt_ >= 0 ? connectedAt_ : attemptAt_);
        answered_ = true;
        silenceFrom_ = nowMs;
    }
    // The server showed its certificate (or the session is up): the handshake
    // was not refused, whatever follows.
    void verified() {
        verified_ = true;
        silenceFrom_ = -1;
    }
    // The server ended the TCP connection: orderly (a close) or not (a
    // reset). The refusal once it is the second close of a kind in a row.
    Refusal closed(bool orderly) {
        silenceFrom_ = -1; // the next connection is watched on its own
        if (verified_) return Refusal::None;
        if (!orderly) {
            closes_ = 0;
            return Refusal::None;
        }
        const Refusal kind = answered_ ? Refusal::TlsRefused : Refusal::Unanswered;
        closes_ = kind == lastClose_ ? closes_ + 1 : 1;
        lastClose_ = kind;
        return closes_ >= kClosesInARow ? kind : Refusal::None;
    }

    // When the present silence becomes a refusal (on the events' clock), or -1.
    qint64 silenceDeadline() const { return silenceFrom_ < 0 ? -1 : silenceFrom_ + silenceWindowMs(); }
    Refusal silenceMeans() const { return answered_ ? Refusal::TlsRefused : Refusal::Unanswered; }
    qint64 silenceWindowMs() const { return kSilenceFloorMs + kSilenceRoundTrips * roundTripMs_; }
    qint64 roundTripMs() const { return roundTripMs_; }

private:
    // The slowest round trip of the start: a slow one is never an early refusal.
    void measure(qint64 nowMs, qint64 fromMs) {
        if (fromMs >= 0 && nowMs >= fromMs) roundTripMs_ = std::max(roundTripMs_, nowMs - fromMs);
    }

    bool watchUnanswered_ = false;
    bool verified_ = false;
    bool answered_ = false;
    qint64 attemptAt_ = -1;
    qint64 connectedAt_ = -1;
    qint64 silenceFrom_ = -1;
    qint64 roundTripMs_ = 0;
    int closes_ = 0;
    Refusal lastClose_ = Refusal::None;
};

} // namespace vorlan::tunnel

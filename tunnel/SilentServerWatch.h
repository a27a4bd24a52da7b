#pragma once
// Tells a dead server from a quiet connection by openvpn's byte counts (one
// report a second): we keep sending, nothing comes back. openvpn itself
// notices only when its ping-restart runs out (10 s or more); this notices
// within a few seconds while traffic is flowing. A quiet connection (only
// keepalive pings, each answered) never trips it.
#include <QtGlobal>

namespace vorlan::tunnel {

class SilentServerWatch {
public:
    // Nothing received for this long, while we sent in this many separate reports.
    static constexpr qint64 kSilenceMs = 4000;
    static constexpr int kSendingReports = 3;

    // A byte-count report at `nowMs`; true once when the server is to be taken as gone.
    bool report(quint64 in, quint64 out, qint64 nowMs) {
        if (!started_ || in != lastIn_ || in < lastIn_) {
            started_ = true;
            lastIn_ = in;
            lastOut_ = out;
            inSince_ = nowMs;
            sendingReports_ = 0;
            tripped_ = false;
            return false;
        }
        if (out > lastOut_) ++sendingReports_;
        lastOut_ = out;
        if (tripped_ || nowMs - inSince_ < kSilenceMs || sendingReports_ < kSendingReports) return false;
        tripped_ = true;
        return true;
    }
    // A new connection (or a restart): counts start again.
    void reset() { started_ = false; }

private:
    bool started_ = false;
    bool tripped_ = false;
    quint64 lastIn_ = 0, lastOut_ = 0;
    qint64 inSince_ = 0;
    int sendingReports_ = 0;
};

} // namespace vorlan::tunnel

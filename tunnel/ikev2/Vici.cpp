/*
 * Speaks VICI, charon's control protocol, over a Unix stream socket. A message is a nested
 * QVariantMap, flattened into tagged elements on the way out and rebuilt from them on the way in;
 * the socket layer adds and strips a length and a packet type around it. Each request opens a
 * connection of its own, closed on return, so calls share nothing but the client's path and
 * timeout. A command with a streamed answer must register for its event first, then collects
 * events until the command's own response ends the stream. Failures come back as Errors, never as
 * exceptions thrown here.
 */
#include "tunnel/ikev2/Vici.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::tunnel::ikev2 {
namespace {

// The tag byte before each element of a message body.
enum Element : char { SectionStart = 1, SectionEnd = 2, KeyValue = 3, ListStart = 4, ListItem = 5, ListEnd = 6 };
// The first byte of a packet, right after its four-byte length.
enum Packet : char {
    CmdRequest = 0,
    CmdResponse = 1,
    CmdUnknown = 2,
    EventRegister = 3,
    EventConfirm = 5,
    EventUnknown = 6,
    Event = 7,
};
// A length read from the socket is checked against this before a buffer of that size is allocated.
constexpr qsizetype kMaxPacket = 512 * 1024;

Error viciError(const QString &message, int code = 0) {
    return Error{QStringLiteral("VICI"), code, message};
}

// The length goes into one byte, so a longer name is cut to 255 bytes of UTF-8; otherwise length
// and text would disagree and the reader would lose its place.
void appendName(QByteArray &out, const QString &name) {
    const QByteArray bytes = name.toUtf8().left(255);
    out.append(char(bytes.size())).append(bytes);
}

// The length is two bytes, high byte first: 300 bytes are announced as 1, 44. Anything beyond
// 65535 bytes is cut off.
void appendValue(QByteArray &out, const QByteArray &value) {
    const QByteArray bytes = value.left(65535);
    out.append(char(bytes.size() >> 8)).append(char(bytes.size() & 0xff)).append(bytes);
}

// Recurses into maps, so nesting in the map becomes nesting of sections: {"a": {"b": "c"}} gives 1
// 1 'a' 3 1 'b' 0 1 'c' 2. QVariantMap iterates by key, so elements leave in key order whatever
// the order of insertion.
void encodeSection(QByteArray &out, const QVariantMap &section) {
    for (auto it = section.cbegin(); it != section.cend(); ++it) {
        if (it.value().typeId() == QMetaType::QVariantMap) {
            out.append(SectionStart);
            appendName(out, it.key());
            encodeSection(out, it.value().toMap());
            out.append(SectionEnd);
        } else if (it.value().typeId() == QMetaType::QVariantList) {
            out.append(ListStart);
            appendName(out, it.key());
            for (const QVariant &item : it.value().toList()) {
                out.append(ListItem);
                appendValue(out, item.toByteArray());
            }
            out.append(ListEnd);
        } else {
            out.append(KeyValue);
            appendName(out, it.key());
            appendValue(out, it.value().toByteArray());
        }
    }
}

// A cursor over a message that returns nullopt once the bytes run out. It holds a reference, so
// the array must outlive it.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : bytes_(bytes) {}
    bool atEnd() const { return at_ >= bytes_.size(); }
    std::optional<char> byte() {
        if (atEnd()) return std::nullopt;
        return bytes_.at(at_++);
    }
    std::optional<QByteArray> take(qsizetype n) {
        // Compared with what is left, so a length announced by the peer cannot carry the cursor
        // past the end.
        if (n > bytes_.size() - at_) return std::nullopt;
        const QByteArray out = bytes_.mid(at_, n);
        at_ += n;
        return out;
    }
    std::optional<QString> name() {
        const auto n = byte();
        if (!n) return std::nullopt;
        // Through quint8, since a plain char may be signed and a length of 200 would turn
        // negative.
        const auto text = take(quint8(*n));
        if (!text) return std::nullopt;
        return QString::fromUtf8(*text);
    }
    std::optional<QByteArray> value() {
        // The two declarators are evaluated left to right, so the high byte is read first.
        const auto high = byte(), low = byte();
        if (!high || !low) return std::nullopt;
        return take(qsizetype(quint8(*high)) << 8 | quint8(*low));
    }

private:
    const QByteArray &bytes_;
    qsizetype at_ = 0;
};

// A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that
// has closed into a failed send instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const QByteArray &bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

// False on an error, on the receive timeout and when the peer closes before `size` bytes came.
bool receiveAll(int fd, char *into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

// One connection to charon's socket: packets out and in.
class Connection {
public:
    // Any failure leaves connected_ false, which callers check before sending. The timeout bounds
    // each single send or recv, not the whole exchange; 1500 ms becomes 1 s and 500000 µs.
    Connection(const QString &path, std::chrono::milliseconds timeout) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const timeval wait{time_t(timeout.count() / 1000), suseconds_t(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        // The path needs room for its terminating zero, which the zeroed address supplies.
        if (size_t(encoded.size()) >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }

    // The length is big-endian and counts type, name and body but not itself: registering
    // "list-sa" sends 0 0 0 9, then 1 + 1 + 7 bytes. An empty name is left out entirely, without a
    // length byte.
    bool send(Packet type, const QString &name, const QByteArray &body = {}) {
        QByteArray payload(1, type);
        if (!name.isEmpty()) appendName(payload, name);
        payload += body;
        const quint32 n = quint32(payload.size());
        const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return sendAll(fd_, QByteArray(length, 4) + payload);
    }

    // The next packet's type, its event name (for events) and its body.
    Result<std::tuple<char, QString, QByteArray>> receive() {
        unsigned char length[4];
        if (!receiveAll(fd_, reinterpret_cast<char *>(length), 4))
            return viciError(QStringLiteral("charon did not answer"), errno);
        const qsizetype n = qsizetype(length[0]) << 24 | length[1] << 16 | length[2] << 8 | length[3];
        // At least one byte, because the type is read from it below.
        if (n < 1 || n > kMaxPacket) return viciError(QStringLiteral("a VICI packet of %1 bytes").arg(n));
        QByteArray packet(n, Qt::Uninitialized);
        if (!receiveAll(fd_, packet.data(), size_t(n)))
            return viciError(QStringLiteral("charon did not answer"), errno);
        const char type = packet.at(0);
        if (type != Event) return std::tuple{type, QString(), packet.mid(1)};
        Reader reader(packet);
        reader.byte();
        const auto name = reader.name();
        if (!name) return viciError(QStringLiteral("a VICI event without a name"));
        // Skips the type, the name's length byte and the name: after "list-sa" the body starts at
        // offset 9.
        return std::tuple{type, *name, packet.mid(2 + name->toUtf8().size())};
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Only an explicit success of "no" is a refusal, marked kViciRefused; an answer without that key
// passes.
Result<ViciMessage> answerOf(const QByteArray &body, const QString &command) {
    auto answer = decodeViciMessage(body);
    if (!answer) return answer;
    if (viciText(answer.value(), QStringLiteral("success")) == "no")
        return viciError(QStringLiteral("%1: %2")
                             .arg(command, QString::fromUtf8(viciText(answer.value(), QStringLiteral("errmsg")))),
                         kViciRefused);
    return answer;
}

} // namespace

QByteArray encodeViciMessage(const ViciMessage &message) {
    QByteArray out;
    encodeSection(out, message);
    return out;
}

// `open` is a stack of unfinished sections with the nameless root at the bottom. Values go into
// the top one, and an end tag moves it into its parent. A key repeated within a section keeps its
// last value.
Result<ViciMessage> decodeViciMessage(const QByteArray &bytes) {
    Reader reader(bytes);
    QList<std::pair<QString, QVariantMap>> open{{QString(), {}}};
    const Error malformed = viciError(QStringLiteral("a malformed VICI message"));
    while (!reader.atEnd()) {
        const char type = *reader.byte();
        if (type == SectionStart) {
            const auto name = reader.name();
            // Allows 32 sections inside one another below the root.
            if (!name || open.size() > 32) return malformed;
            open.append({*name, {}});
        } else if (type == SectionEnd) {
            // An end tag with only the root open closes nothing.
            if (open.size() < 2) return malformed;
            const auto closed = open.takeLast();
            open.last().second.insert(closed.first, closed.second);
        } else if (type == KeyValue) {
            const auto name = reader.name();
            const auto value = name ? reader.value() : std::nullopt;
            if (!value) return malformed;
            open.last().second.insert(*name, *value);
        } else if (type == ListStart) {
            const auto name = reader.name();
            if (!name) return malformed;
            QVariantList items;
            for (;;) {
                const auto next = reader.byte();
                if (!next) return malformed;
                if (*next == ListEnd) break;
                const auto value = *next == ListItem ? reader.value() : std::nullopt;
                if (!value) return malformed;
                items.append(*value);
            }
            open.last().second.insert(*name, items);
        } else {
            return malformed;
        }
    }
    // Bytes that end inside a section leave more than the root on the stack.
    if (open.size() != 1) return malformed;
    return open.first().second;
}

// A missing key, a section and a list all read as empty, just like an empty value.
QByteArray viciText(const ViciMessage &message, const QString &key) {
    const QVariant value = message.value(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

Result<ViciMessage> ViciClient::request(const QString &command, const ViciMessage &message) const {
    Connection connection(path_, timeout_);
    if (!connection.connected()) return viciError(QStringLiteral("cannot reach charon at %1").arg(path_), errno);
    if (!connection.send(CmdRequest, command, encodeViciMessage(message)))
        return viciError(QStringLiteral("cannot send to charon"), errno);
    const auto packet = connection.receive();
    if (!packet) return packet.error();
    const auto &[type, name, body] = packet.value();
    if (type == CmdUnknown) return viciError(QStringLiteral("charon does not know \"%1\"").arg(command), 2);
    if (type != CmdResponse) return viciError(QStringLiteral("an unexpected VICI packet"));
    return answerOf(body, command);
}

Result<QList<ViciMessage>> ViciClient::streamed(const QString &command, const QString &event,
                                                const ViciMessage &message) const {
    Connection connection(path_, timeout_);
    if (!connection.connected()) return viciError(QStringLiteral("cannot reach charon at %1").arg(path_), errno);
    // Registered before the command and on the same connection, as charon sends events only to
    // connections registered for them.
    if (!connection.send(EventRegister, event)) return viciError(QStringLiteral("cannot send to charon"), errno);
    const auto confirm = connection.receive();
    if (!confirm) return confirm.error();
    if (std::get<0>(confirm.value()) != EventConfirm)
        return viciError(QStringLiteral("charon refused the event \"%1\"").arg(event), 2);
    if (!connection.send(CmdRequest, command, encodeViciMessage(message)))
        return viciError(QStringLiteral("cannot send to charon"), errno);
    QList<ViciMessage> events;
    for (;;) {
        const auto packet = connection.receive();
        if (!packet) return packet.error();
        const auto &[type, name, body] = packet.value();
        if (type == Event) {
            if (name != event) continue;
            auto decoded = decodeViciMessage(body);
            if (!decoded) return decoded.error();
            events.append(decoded.value());
            // Bounds the list should the response never come; the events gathered so far are
            // dropped, as on every other error here.
            if (events.size() > 1024) return viciError(QStringLiteral("too many VICI events"));
        } else if (type == CmdResponse) {
            if (auto answer = answerOf(body, command); !answer) return answer.error();
            return events;
        } else if (type == CmdUnknown || type == EventUnknown) {
            return viciError(QStringLiteral("charon does not know \"%1\"").arg(command), 2);
        } else {
            return viciError(QStringLiteral("an unexpected VICI packet"));
        }
    }
}

} // namespace vorlan::tunnel::ikev2

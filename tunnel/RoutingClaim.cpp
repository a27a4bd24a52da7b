/*
 * Takes a network namespace's routing for one program by binding an abstract Unix socket, or finds
 * out whose program already did. claim() tries to bind and listen; if that fails, it connects to
 * the same name and compares the peer's user with its own. The descriptor in fd_ is the claim
 * itself, kept until the destructor closes it.
 */
#include "tunnel/RoutingClaim.h"

#include <QSocketNotifier>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vorlan::tunnel {

namespace {

socklen_t abstractAddress(const QByteArray &name, sockaddr_un *address) {
    *address = {};
    address->sun_family = AF_UNIX;
    const size_t length = std::min(size_t(name.size()), sizeof address->sun_path - 1);
    std::memcpy(address->sun_path + 1, name.constData(), length); // sun_path[0] == 0: abstract
    // The length decides which bytes belong to an abstract name, so it stops after the last
    // character: a 40-byte name gives 2 + 1 + 40 = 43. Passing the whole structure's size would
    // name a different socket.
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

} // namespace

RoutingClaim::RoutingClaim(QByteArray name) : name_(std::move(name)) {}

RoutingClaim::~RoutingClaim() {
    if (fd_ >= 0) ::close(fd_);
}

RoutingClaim::Holder RoutingClaim::claim() {
    if (fd_ >= 0) return Holder::This;
    sockaddr_un address;
    const socklen_t length = abstractAddress(name_, &address);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return Holder::AnotherUser; // nothing known: never take another's
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(fd, 16) == 0) {
            fd_ = fd;
            // Whoever asks who holds it is answered by the connection itself.
            notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
            // connect() succeeds from the backlog alone, so clients are accepted only to empty it;
            // the non-blocking socket ends the loop.
            connect(notifier_, &QSocketNotifier::activated, this, [this] {
                for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                    ::close(client);
            });
            return Holder::This;
        }
        ::close(fd);
        const int asker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (asker < 0) return Holder::AnotherUser;
        ucred holder{};
        socklen_t size = sizeof holder;
        const bool known = ::connect(asker, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                           ::getsockopt(asker, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0;
        ::close(asker);
        if (known) return holder.uid == ::geteuid() ? Holder::SameUser : Holder::AnotherUser;
        // Bound but not listening yet, or just gone: ask again.
        ::usleep(20000);
    }
    return Holder::AnotherUser;
}

} // namespace vorlan::tunnel

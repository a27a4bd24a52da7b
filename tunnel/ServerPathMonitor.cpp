/*
 * Turns rtnetlink events into spaced-out reachability checks and reports only changed answers.
 * start() opens the socket; its notifier runs drain(), which empties it and starts the settle
 * timer, and the timeout runs recheck(). All of this needs a running event loop.
 */
#include "tunnel/ServerPathMonitor.h"

#include <QSocketNotifier>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlan::tunnel {

namespace {
constexpr int kSettleMs = 100;
}

ServerPathMonitor::ServerPathMonitor(Check check, Changed changed, QObject *parent)
    : QObject(parent), check_(std::move(check)), changed_(std::move(changed)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    QObject::connect(&settle_, &QTimer::timeout, this, [this] { recheck(); });
}

ServerPathMonitor::~ServerPathMonitor() {
    // The notifier goes first, so that it never watches a closed descriptor.
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

bool ServerPathMonitor::start() {
    if (fd_ >= 0) return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR |
                        RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_RULE;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    return true;
}

void ServerPathMonitor::drain() {
    // Only that something changed matters, not what: the check looks afresh.
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break; // EAGAIN, or ENOBUFS (events were lost: a check covers them too)
    }
    // A running timer is left alone rather than restarted: events at 0, 40 and 90 ms give one
    // check at about 100 ms, and a steady stream cannot put the check off forever.
    if (!settle_.isActive()) settle_.start();
}

void ServerPathMonitor::recheck() {
    const bool now = check_ ? check_() : true;
    // reachable_ starts as true, so a first check that finds the server reachable reports nothing,
    // while a first failure is reported.
    if (now == reachable_) return;
    reachable_ = now;
    if (changed_) changed_(now);
}

} // namespace vorlan::tunnel

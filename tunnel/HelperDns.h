#pragma once
// DNS of a tunnel run by an ordinary user, put in place by the privileged
// helper (neither systemd-resolved nor /etc/resolv.conf takes it from this
// user). The connection stays open while the servers are in place: when it
// closes (a stop, a crash of this program) the helper takes them back.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace vorlan::tunnel {

class DnsDelegate {
public:
    virtual ~DnsDelegate() = default;
    // None when the servers are in place, else why not.
    virtual std::optional<QString> set(const QString &device, const QStringList &servers,
                                       const QStringList &domains) = 0;
    virtual void revert() = 0;
};

class HelperDns : public DnsDelegate {
public:
    // Default: the helper's socket, or VORLAN_HELPER_SOCKET.
    explicit HelperDns(QString socketPath = {});
    std::optional<QString> set(const QString &device, const QStringList &servers,
                               const QStringList &domains) override;
    void revert() override;
    ~HelperDns() override;
    HelperDns(const HelperDns &) = delete;
    HelperDns &operator=(const HelperDns &) = delete;

private:
    // The one element of the reply, or none (the reason in `why`).
    std::optional<QVariant> exchange(const QVariantList &words, QString *why);
    bool connectToHelper(QString *why);
    void closeSocket();

    QString socketPath_;
    QString device_; // whose servers are in place
    // A plain socket: Qt's local socket would bring Qt Network's libraries
    // into the program's start, and the exchange waits for its answer anyway.
    int fd_ = -1;
    quint32 nextId_ = 1;
};

} // namespace vorlan::tunnel

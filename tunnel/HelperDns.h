#pragma once
// DNS of a tunnel run by an ordinary user, put in place by the privileged
// helper (neither systemd-resolved nor /etc/resolv.conf takes it from this
// user). The connection stays open while the servers are in place: when it
// closes (a stop, a crash of this program) the helper takes them back.
#include <QLocalSocket>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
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

private:
    // The one element of the reply, or none (the reason in `why`).
    std::optional<QVariant> exchange(const QVariantList &words, QString *why);

    QString socketPath_;
    QString device_; // whose servers are in place
    std::unique_ptr<QLocalSocket> socket_;
    quint32 nextId_ = 1;
};

} // namespace vorlan::tunnel

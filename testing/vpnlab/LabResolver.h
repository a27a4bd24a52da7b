#pragma once
// dnsmasq in a lab's server namespace on the given addresses (a comma-separated
// list), answering one name with one address and logging each query it gets:
// which resolver a lookup reached, and from where.
#include "testing/vpnlab/VpnLab.h"

#include <QProcess>
#include <QStringList>

namespace vorlan::testing {

class LabResolver {
public:
    explicit LabResolver(QString name) : name_(std::move(name)) {}
    ~LabResolver();
    LabResolver(const LabResolver &) = delete;
    LabResolver &operator=(const LabResolver &) = delete;

    // Listening once it says it has started (bounded). `more`: further
    // "name/address" answers.
    bool start(const VpnLab &lab, const QString &addresses, const QString &answer, const QStringList &more = {});
    QByteArray log();
    // The queries for the name it has been asked, and from where.
    QStringList queries();

private:
    QString name_;
    QProcess process_;
    QByteArray log_;
};

} // namespace vorlan::testing

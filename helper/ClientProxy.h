#pragma once
// The client's log interface: lines the helper sends back to its client.
#include <QString>

namespace vorlan::helper {

class ClientProxy {
public:
    virtual ~ClientProxy() = default;
    virtual void logWithStdOut(const QString &line) = 0; // declared; the helper never sends it
    virtual void logWithStdErr(const QString &line) = 0;
};

} // namespace vorlan::helper

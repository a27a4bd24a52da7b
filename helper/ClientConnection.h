#pragma once
// One accepted client: reads request frames, hands them to the dispatcher and
// writes replies and log lines back.
#include "helper/ClientProxy.h"
#include "platform/ServiceFrame.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <sys/types.h>

class QLocalSocket;

namespace vorlan::helper {

class CommandDispatcher;

class ClientConnection : public QObject {
    Q_OBJECT
public:
    // `peerUid`: the user the client ran as when it connected; `dnsRefusal`:
    // why it may not change the machine's DNS (empty: it may).
    ClientConnection(std::unique_ptr<QLocalSocket> socket, uid_t peerUid, QString dnsRefusal,
                     CommandDispatcher &dispatcher,
                     std::function<void(ClientConnection *)> onInvalidated);
    ~ClientConnection() override;

    void start();
    std::shared_ptr<ClientProxy> proxy() const { return proxy_; }

private:
    void readFrames();
    void invalidate();

    std::unique_ptr<QLocalSocket> socket_;
    uid_t peerUid_;
    QString dnsRefusal_;
    CommandDispatcher &dispatcher_;
    std::function<void(ClientConnection *)> onInvalidated_;
    std::shared_ptr<ClientProxy> proxy_;
    platform::ServiceFrameReader reader_;
    bool invalidated_ = false;
};

} // namespace vorlan::helper

#pragma once
// The helper's listening socket. A socket it made itself (a path given on the
// command line) is removed when it closes; one handed over by systemd is left
// alone, so that the next connection starts the helper again.
#include "platform/Error.h"

#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

namespace vorlan::helper {

class UnixListener : public QObject {
    Q_OBJECT
public:
    UnixListener();
    ~UnixListener() override;

    // Binds and listens on `path`, mode 0666 (the caller check decides who stays).
    Status listen(const QString &path);
    // Takes a socket that is already listening.
    Status adopt(int fd);
    void close();

signals:
    // An accepted connection; the receiver owns the descriptor.
    void newConnection(int fd);

private:
    Status start(int fd);
    void acceptAll();

    int fd_ = -1;
    QByteArray ownedPath_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vorlan::helper

// A client of the helper's socket for the end-to-end test. Usage:
//   helper_test_client [--delay ms] [--hold ms | --no-wait] <socket> <word> [<word>…] [-- <word> …]
// --delay waits after connecting before sending; --hold stays connected (and
// keeps printing what arrives) after the last reply; --no-wait leaves at the
// helper's first message, before the reply.
// Each "--" starts another request on the same connection; a word "@path"
// stands for that file's contents. Prints one JSON object per line for each
// log line and reply (a reply with "ms": the time since connecting began),
// then stays connected for --hold milliseconds.
#include "platform/ServiceFrame.h"
#include "platform/KeyedArchive.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>
#include <cstdio>

using namespace vorlan;

static void print(const QJsonObject &object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int hold = 0;
    int delay = 0;
    bool wait = true;
    if (args.size() >= 2 && args.front() == QLatin1String("--delay")) {
        delay = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.size() >= 2 && args.front() == QLatin1String("--hold")) {
        hold = args.at(1).toInt();
        args = args.mid(2);
    } else if (!args.isEmpty() && args.front() == QLatin1String("--no-wait")) {
        wait = false;
        args = args.mid(1);
    }
    if (args.isEmpty()) return 64;
    const QString socketPath = args.takeFirst();
    QList<QVariantList> requests{{}};
    for (const QString &arg : args) {
        if (arg == QLatin1String("--")) {
            requests.append(QVariantList{});
        } else if (arg.startsWith(QLatin1Char('@'))) {
            QFile file(arg.mid(1));
            if (!file.open(QIODevice::ReadOnly)) return 66;
            requests.last().append(QString::fromUtf8(file.readAll()));
        } else {
            requests.last().append(arg);
        }
    }

    QElapsedTimer sinceConnect;
    sinceConnect.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000)) {
        print({{"kind", "unreachable"}});
        return 3;
    }
    if (delay > 0) QThread::msleep(static_cast<unsigned long>(delay));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        auto archive = vorlan::platform::KeyedArchive::archive(requests.at(i));
        if (!archive) return 65;
        socket.write(platform::encodeServiceFrame({platform::ServiceFrameKind::Request, static_cast<quint32>(i + 1), {}, archive.value()}));
    }
    socket.flush();
    if (!wait) {
        // Leave once the helper has accepted us and started on the request.
        socket.waitForBytesWritten(5000);
        return socket.waitForReadyRead(20000) ? 0 : 2;
    }

    platform::ServiceFrameReader reader;
    qsizetype replies = 0;
    QDeadlineTimer holdUntil(QDeadlineTimer::Forever);
    while (replies < requests.size() || !holdUntil.hasExpired()) {
        if (replies == requests.size() && holdUntil.isForever()) {
            if (hold <= 0) break;
            holdUntil.setRemainingTime(hold);
        }
        const int waitMs = replies < requests.size() ? 20000 : static_cast<int>(holdUntil.remainingTime());
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs)) {
            if (replies == requests.size() && socket.state() == QLocalSocket::ConnectedState) continue;
            print({{"kind", "closed"}});
            return 2;
        }
        reader.append(socket.readAll());
        while (true) {
            auto next = reader.next();
            if (!next) return 4;
            if (!next.value()) break;
            const platform::ServiceFrame &frame = *next.value();
            if (frame.kind == platform::ServiceFrameKind::Reply) {
                ++replies;
                auto value = vorlan::platform::KeyedArchive::unarchive(
                    frame.payload,
                    {QStringLiteral("NSArray"), QStringLiteral("NSString"), QStringLiteral("NSNumber")});
                const QVariantList list = value ? value.value().toList() : QVariantList{};
                print({{"kind", "reply"},
                       {"id", static_cast<qint64>(frame.requestId)},
                       {"value", list.size() == 1 ? QJsonValue::fromVariant(list.front()) : QJsonValue()},
                       {"ms", sinceConnect.elapsed()}});
            } else {
                print({{"kind", frame.kind == platform::ServiceFrameKind::LogStdErr ? "stderr" : "stdout"},
                       {"text", QString::fromUtf8(frame.payload)}});
            }
        }
    }
    return 0;
}

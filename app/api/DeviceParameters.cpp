/*
 * Builds the JSON parameters that describe this machine and application, then merges a caller's
 * changes over them. The machine id and product name are read from small system files again on
 * each call, with nothing cached. Their paths can be overridden, and one mutex guards both
 * overrides.
 */
#include "app/api/DeviceParameters.h"

#include "app/api/ApiEnvironment.h"
#include "app/api/Crypto.h"

#include <QFile>
#include <QMutex>
#include <QStringDecoder>
#include <QSysInfo>

namespace vorlan::api {
namespace {

QMutex pathLock;
QString machineIdPathOverride;
QString productNamePathOverride;

// Returns a copy of the path, so the lock is released before any file is read.
QString machineIdPath() {
    QMutexLocker lock(&pathLock);
    return machineIdPathOverride.isEmpty() ? QStringLiteral("/etc/machine-id") : machineIdPathOverride;
}

QString productNamePath() {
    QMutexLocker lock(&pathLock);
    return productNamePathOverride.isEmpty() ? QStringLiteral("/sys/class/dmi/id/product_name")
                                             : productNamePathOverride;
}

// A file that cannot be opened looks the same as an empty one, and at most 4096 bytes are used.
QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(4096);
}

} // namespace

void setMachineIdPath(const QString &path) {
    QMutexLocker lock(&pathLock);
    machineIdPathOverride = path;
}

void setProductNamePath(const QString &path) {
    QMutexLocker lock(&pathLock);
    productNamePathOverride = path;
}

QString platformUUID(const QByteArray &machineId, const QString &applicationIdentifier) {
    const QByteArray digest =
        sha256(machineId.trimmed() + QByteArrayLiteral(":") + applicationIdentifier.toUtf8());
    // Half the digest gives 32 hex digits, cut at offsets 0, 8, 12, 16 and 20 into groups of 8, 4,
    // 4, 4 and 12. No UUID version bits are set.
    const QByteArray hex = digest.left(16).toHex().toUpper();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

QString platformUUID() {
    // Trimming here, before the test, makes a file with only whitespace count as empty and fall
    // back to Qt's machine id.
    QByteArray machineId = readSmallFile(machineIdPath()).trimmed();
    if (machineId.isEmpty()) machineId = QSysInfo::machineUniqueId();
    return platformUUID(machineId, ApiEnvironment::current().applicationIdentifier());
}

QString hardwareModel(const QString &path) {
    QByteArray bytes = readSmallFile(path);
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be QString: the decoder returns a lazy object, and hasError below means
    // something only once the conversion has run. Being stateless, it also reports a sequence cut
    // off at the end.
    const QString text = decoder(bytes);
    if (decoder.hasError()) return QString();
    return text.trimmed();
}

QString hardwareModel() {
    return hardwareModel(productNamePath());
}

QJsonObject deviceParameters() {
    const ApiEnvironment env = ApiEnvironment::current();
    return QJsonObject{
        {QStringLiteral("device_type"), QStringLiteral("mac")},
        {QStringLiteral("device_id"), platformUUID()},
        {QStringLiteral("app_version"), env.shortVersion()},
        {QStringLiteral("release_type"), QStringLiteral("beta")},
        {QStringLiteral("device_model"), hardwareModel()},
        {QStringLiteral("locale"), env.preferredLanguageCode()},
    };
}

QJsonObject parameters(Host host, const std::optional<ParameterChanges> &merging) {
    QJsonObject result;
    if (host == Host::DialerGateway || host == Host::FusionAuth) result = deviceParameters();
    if (!merging) return result;
    // Changes apply in order, so the last one wins for a repeated key. Setting locale and giving
    // device_id no value replaces the first, drops the second and leaves the other four. For the
    // other hosts the result holds just the caller's entries.
    for (const auto &[key, value] : *merging) {
        if (value)
            result.insert(key, *value);
        else
            result.remove(key);
    }
    return result;
}

} // namespace vorlan::api

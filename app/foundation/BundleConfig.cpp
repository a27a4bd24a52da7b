/*
 * Reads typed settings out of one optional information dictionary. The named getters go through
 * text() or integer(), which tell apart a missing dictionary, a missing key and a value of the
 * wrong type; some getters pass that error on, others replace it with a default. The MainBundle
 * functions build a fresh BundleConfig on each call and, except for the release code, turn an
 * error into the end of the program.
 */
#include "app/foundation/BundleConfig.h"

#include "platform/Bundle.h"

#include <QStandardPaths>
#include <QtGlobal>

namespace vorlan::foundation {
namespace {

// All errors made here share one domain, so callers tell the cases apart by the code.
Error bundleError(BundleConfig::ErrorCode code, const QString &message) {
    return Error{QString::fromLatin1(BundleConfig::kErrorDomain), code, message};
}

} // namespace

BundleConfig::BundleConfig(std::optional<QVariantMap> infoDictionary) : info_(std::move(infoDictionary)) {}

// Without a main bundle the result is still usable: it holds no dictionary, so text() and
// integer() answer NoInfoDictionary.
BundleConfig BundleConfig::main() {
    const auto bundle = platform::Bundle::main();
    return BundleConfig(bundle ? bundle->infoDictionary() : std::nullopt);
}

// The checks run from the outside in: dictionary, key, then type. The type must match exactly
// because QVariant would otherwise convert, and a number stored under the key would pass as a
// text.
Result<QString> BundleConfig::text(const QString &key) const {
    if (!info_)
        return bundleError(NoInfoDictionary, QStringLiteral("the application bundle has no Info.plist"));
    const auto it = info_->constFind(key);
    if (it == info_->constEnd())
        return bundleError(MissingKey, QStringLiteral("Info.plist has no \"%1\"").arg(key));
    if (it->typeId() != QMetaType::QString)
        return bundleError(WrongKind, QStringLiteral("Info.plist \"%1\" is not a text").arg(key));
    return it->toString();
}

Result<qint64> BundleConfig::integer(const QString &key) const {
    if (!info_)
        return bundleError(NoInfoDictionary, QStringLiteral("the application bundle has no Info.plist"));
    const auto it = info_->constFind(key);
    if (it == info_->constEnd())
        return bundleError(MissingKey, QStringLiteral("Info.plist has no \"%1\"").arg(key));
    // Only a 64-bit integer variant is accepted. A text such as "3" is WrongKind, although
    // toLongLong() could convert it.
    if (it->typeId() != QMetaType::LongLong)
        return bundleError(WrongKind, QStringLiteral("Info.plist \"%1\" is not an integer").arg(key));
    return it->toLongLong();
}

Result<QString> BundleConfig::firebaseAppName() const {
    return text(QStringLiteral("Firebase App Name"));
}
Result<QString> BundleConfig::shortVersion() const {
    return text(QStringLiteral("CFBundleShortVersionString"));
}

Result<QString> BundleConfig::versionAndBuild() const {
    // The version is checked first, so when both values are missing the error names the version.
    const auto version = shortVersion();
    if (!version) return version.error();
    const auto build = text(QStringLiteral("CFBundleVersion"));
    if (!build) return build.error();
    // Passing both values to one arg() call fills the places in a single pass, so a percent sign
    // inside the version is not taken for a place to put the build.
    return QStringLiteral("%1 (%2)").arg(version.value(), build.value());
}

// Every failure gives the default, including a value of the wrong type and a missing dictionary.
QString BundleConfig::releaseCode() const {
    const auto code = text(QStringLiteral("Release Code"));
    return code ? code.value() : QStringLiteral("PRODUCTION");
}

Result<qint64> BundleConfig::dataStoreVersion() const {
    return integer(QStringLiteral("Data Store Version"));
}

Result<QString> BundleConfig::sdkSecretKey() const {
    // The environment is read on each call. An unset variable and an empty one both read as empty
    // here, and both fall through to Info.plist.
    const QString fromEnvironment = qEnvironmentVariable(kSecretKeyEnvironment);
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return text(QStringLiteral("Kyrel Secret Key"));
}

Result<QString> BundleConfig::applicationBundleIdentifier() const {
    return text(QStringLiteral("Application Bundle identifier"));
}
Result<QString> BundleConfig::launcherBundleIdentifier() const {
    return text(QStringLiteral("Launcher Bundle identifier"));
}
Result<QString> BundleConfig::packetTunnelIdentifier() const {
    return text(QStringLiteral("Packet Tunnel Identifier"));
}
Result<QString> BundleConfig::wireguardPacketTunnelIdentifier() const {
    return text(QStringLiteral("Wireguard Packet Tunnel Identifier"));
}
Result<QString> BundleConfig::packetTunnelGroup() const {
    return text(QStringLiteral("Packet Tunnel Group"));
}

// The identifier is looked up before the folder, so a missing identifier is reported even when
// there is no data directory either.
Result<QString> BundleConfig::applicationSupportPath() const {
    const auto identifier = applicationBundleIdentifier();
    if (!identifier) return identifier.error();
    // The generic location carries no application name, so the identifier is appended exactly
    // once, as in base "/home/u/.local/share" plus "/" plus the identifier.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return bundleError(NoDataDirectory, QStringLiteral("no user data directory"));
    return base + QLatin1Char('/') + identifier.value();
}

// This getter and the two after it turn any error into an empty string, so a caller cannot tell a
// missing key from an empty or ill-typed one.
QString BundleConfig::defaultAuthTokenHost() const {
    const auto host = text(QStringLiteral("Default Auth Token Host"));
    return host ? host.value() : QString();
}
QString BundleConfig::defaultServicesHost() const {
    const auto host = text(QStringLiteral("Default Services Host"));
    return host ? host.value() : QString();
}
QString BundleConfig::liveChatURL() const {
    const auto url = text(QStringLiteral("Live Chat URL"));
    return url ? url.value() : QString();
}

// Only the message is printed, not the domain or the code, which is why the messages above name
// the key concerned.
void fatalBundleError(const Error &error) {
    qFatal("[Bundle] broken build: %s", qPrintable(error.message));
}

namespace MainBundle {
QString firebaseAppName() {
    return valueOrFatal(BundleConfig::main().firebaseAppName());
}
QString shortVersion() {
    return valueOrFatal(BundleConfig::main().shortVersion());
}
QString versionAndBuild() {
    return valueOrFatal(BundleConfig::main().versionAndBuild());
}
// Needs no valueOrFatal because the getter has its own default and cannot fail.
QString releaseCode() {
    return BundleConfig::main().releaseCode();
}
qint64 dataStoreVersion() {
    return valueOrFatal(BundleConfig::main().dataStoreVersion());
}
QString sdkSecretKey() {
    return valueOrFatal(BundleConfig::main().sdkSecretKey());
}
QString applicationBundleIdentifier() {
    return valueOrFatal(BundleConfig::main().applicationBundleIdentifier());
}
QString launcherBundleIdentifier() {
    return valueOrFatal(BundleConfig::main().launcherBundleIdentifier());
}
QString packetTunnelIdentifier() {
    return valueOrFatal(BundleConfig::main().packetTunnelIdentifier());
}
QString wireguardPacketTunnelIdentifier() {
    return valueOrFatal(BundleConfig::main().wireguardPacketTunnelIdentifier());
}
QString packetTunnelGroup() {
    return valueOrFatal(BundleConfig::main().packetTunnelGroup());
}
// Besides a missing identifier, the lack of a user data directory also stops the program here.
QString applicationSupportPath() {
    return valueOrFatal(BundleConfig::main().applicationSupportPath());
}
} // namespace MainBundle

} // namespace vorlan::foundation

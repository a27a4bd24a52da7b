#pragma once
// Build-time settings from the application's Info.plist.
//
// BundleConfig reads one information dictionary and reports a missing or
// ill-typed value as an error; the MainBundle readers below are what the
// application calls: they read the main bundle and stop the program with a
// clear message when the build is broken (a missing value has no sensible
// fallback). Only "Release Code" has a default.
#include "platform/Error.h"

#include <QString>
#include <QVariantMap>
#include <optional>

namespace vorlan::foundation {

class BundleConfig {
public:
    static constexpr const char *kErrorDomain = "Bundle";
    enum ErrorCode { NoInfoDictionary = 1, MissingKey = 2, WrongKind = 3, NoDataDirectory = 4 };
    // Overrides "Kyrel Secret Key" when set and not empty.
    static constexpr const char *kSecretKeyEnvironment = "VORLAN_SDK_SECRET_KEY";

    explicit BundleConfig(std::optional<QVariantMap> infoDictionary);
    // The main bundle's dictionary (platform::Bundle::main()).
    static BundleConfig main();

    Result<QString> firebaseAppName() const;
    Result<QString> shortVersion() const;
    Result<QString> versionAndBuild() const; // "3.1.0 (42)"
    QString releaseCode() const;             // "PRODUCTION" unless a text is stored
    Result<qint64> dataStoreVersion() const;
    Result<QString> sdkSecretKey() const; // environment override, then Info.plist
    Result<QString> applicationBundleIdentifier() const;
    Result<QString> launcherBundleIdentifier() const;
    Result<QString> packetTunnelIdentifier() const;
    Result<QString> wireguardPacketTunnelIdentifier() const;
    Result<QString> packetTunnelGroup() const;
    // The user's XDG data folder followed by the application bundle identifier;
    // not created here.
    Result<QString> applicationSupportPath() const;

    // Deployment settings of our own with empty defaults (the default API
    // domain hosts and the live-chat page that the release-note default uses).
    QString defaultAuthTokenHost() const;
    QString defaultServicesHost() const;
    QString liveChatURL() const;

    Result<QString> text(const QString &key) const;
    Result<qint64> integer(const QString &key) const;
    const std::optional<QVariantMap> &infoDictionary() const { return info_; }

private:
    std::optional<QVariantMap> info_;
};

// Stops the program with `error`'s message (the build is broken).
[[noreturn]] void fatalBundleError(const Error &error);

template <class T> T valueOrFatal(const Result<T> &result) {
    if (!result) fatalBundleError(result.error());
    return result.value();
}

// Bundle.firebaseAppName, Bundle.shortVersion, … of the main bundle.
namespace MainBundle {
QString firebaseAppName();
QString shortVersion();
QString versionAndBuild();
QString releaseCode();
qint64 dataStoreVersion();
QString sdkSecretKey();
QString applicationBundleIdentifier();
QString launcherBundleIdentifier();
QString packetTunnelIdentifier();
QString wireguardPacketTunnelIdentifier();
QString packetTunnelGroup();
QString applicationSupportPath();
} // namespace MainBundle

} // namespace vorlan::foundation

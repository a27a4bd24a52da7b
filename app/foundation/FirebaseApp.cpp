/*
 * Keeps a process-wide registry of client apps by name and fills it on demand. sharedFirebaseApp()
 * takes the name from the bundle settings, returns an app already registered under it, and
 * otherwise reads the options from the configuration file and registers a new one. The registry is
 * guarded by one mutex, which is taken separately for each lookup or change.
 */
#include "app/foundation/FirebaseApp.h"

#include <QFile>
#include <QMap>
#include <mutex>

namespace vorlan::foundation {

namespace {
std::mutex appsLock;
// Callers must hold appsLock while they use the returned reference.
QMap<QString, std::shared_ptr<FirebaseApp>> &apps() {
    static QMap<QString, std::shared_ptr<FirebaseApp>> all;
    return all;
}
} // namespace

std::optional<FirebaseOptions> FirebaseOptions::defaultOptions(const platform::Bundle &bundle) {
    const QString path =
        bundle.resourcePath(QString::fromLatin1(kConfigurationFile), QStringLiteral("plist"));
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A file that is not a dictionary becomes an empty map, so it fails the API key check below.
    // The other two values may be empty.
    const QVariantMap values = platform::Bundle::variantFromPlist(file.readAll()).toMap();
    FirebaseOptions options;
    options.apiKey = values.value(QStringLiteral("API_KEY")).toString();
    options.projectId = values.value(QStringLiteral("PROJECT_ID")).toString();
    options.googleAppId = values.value(QStringLiteral("GOOGLE_APP_ID")).toString();
    if (options.apiKey.isEmpty()) return std::nullopt;
    const QString url = qEnvironmentVariable("VORLAN_NOTIFICATION_AUTH_URL");
    options.authServiceUrl = QUrl(url.isEmpty() ? QString::fromLatin1(kPublicAuthService) : url);
    return options;
}

// An unknown name gives a null pointer.
std::shared_ptr<FirebaseApp> FirebaseApp::app(const QString &name) {
    std::lock_guard guard(appsLock);
    return apps().value(name);
}

std::shared_ptr<FirebaseApp> FirebaseApp::configure(const QString &name, FirebaseOptions options) {
    // The constructor is private, which rules out std::make_shared.
    auto made = std::shared_ptr<FirebaseApp>(new FirebaseApp(name, std::move(options)));
    std::lock_guard guard(appsLock);
    // Replaces an app of the same name; holders of the old pointer keep the old app and its
    // options.
    apps().insert(name, made);
    return made;
}

void FirebaseApp::resetForTesting() {
    std::lock_guard guard(appsLock);
    apps().clear();
}

Result<std::shared_ptr<FirebaseApp>> sharedFirebaseApp(const BundleConfig &bundle,
                                                       const platform::Bundle *resources) {
    const auto name = bundle.firebaseAppName();
    if (!name) return name.error();
    // An app already registered wins, so the configuration file is not read again and later
    // changes to it have no effect.
    if (auto found = FirebaseApp::app(name.value())) return found;
    const auto main = platform::Bundle::main();
    const auto options = FirebaseOptions::defaultOptions(resources ? *resources : *main);
    // The code equals BundleConfig::MissingKey.
    if (!options)
        return Error{QString::fromLatin1(BundleConfig::kErrorDomain), 2,
                     QStringLiteral("no notification-store configuration (%1.plist) in the bundle")
                         .arg(QString::fromLatin1(FirebaseOptions::kConfigurationFile))};
    FirebaseApp::configure(name.value(), *options);
    // Looked up again by name, so the caller gets whichever app is registered at this moment.
    return FirebaseApp::app(name.value());
}

} // namespace vorlan::foundation

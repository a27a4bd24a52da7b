#pragma once
// The notification store's client app, looked up by name as the client
// library does: `sharedFirebaseApp()` finds the app named by the Info.plist's
// "Firebase App Name" and, the first time, configures it with the default
// options, read from the bundle's "GoogleService-Info.plist" (API_KEY,
// PROJECT_ID, GOOGLE_APP_ID). The authentication service's address is
// $VORLAN_NOTIFICATION_AUTH_URL, else the public one.
#include "app/foundation/BundleConfig.h"
#include "platform/Bundle.h"

#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace vorlan::foundation {

struct FirebaseOptions {
    QString apiKey;
    QString projectId;
    QString googleAppId;
    QUrl authServiceUrl;

    static constexpr const char *kConfigurationFile = "GoogleService-Info";
    static constexpr const char *kPublicAuthService = "https://identitytoolkit.googleapis.com";
    // From the bundle's configuration file; none when it is missing or has no API key.
    static std::optional<FirebaseOptions> defaultOptions(const platform::Bundle &bundle);
};

class FirebaseApp {
public:
    // The app configured under `name`, if any.
    static std::shared_ptr<FirebaseApp> app(const QString &name);
    // Configures (or replaces) the app under `name`.
    static std::shared_ptr<FirebaseApp> configure(const QString &name, FirebaseOptions options);
    static void resetForTesting();

    const QString &name() const { return name_; }
    const FirebaseOptions &options() const { return options_; }

private:
    FirebaseApp(QString name, FirebaseOptions options)
        : name_(std::move(name)), options_(std::move(options)) {}
    QString name_;
    FirebaseOptions options_;
};

// The application's app, configured with the default options on first use.
// An error (the build carries no app name or no configuration file) instead
// of the library's abort: nothing in the app depends on the store.
Result<std::shared_ptr<FirebaseApp>> sharedFirebaseApp(const BundleConfig &bundle = BundleConfig::main(),
                                                       const platform::Bundle *resources = nullptr);

} // namespace vorlan::foundation

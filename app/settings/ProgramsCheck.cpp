/*
 * Probes the system for what the VPN needs, folds the facts into extension states and stores those
 * in the preferences. The fold and the list of repair commands work on plain facts and paths
 * alone, so neither touches the system. A refresh probes and folds on a background queue, then
 * hands the outcome to the main queue, where the preferences are written.
 */
#include "app/settings/ProgramsCheck.h"

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "sdk/ExtensionManager.h"
#include "sdk/firewall/FirewallManager.h"
#include "sdk/linux/LinuxSdkSettings.h"
#include "tunnel/FileCapabilities.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vorlan::settings {

// Needs a running QCoreApplication for the application path. The signing script and the signer key
// keep the defaults of the struct unless the environment names another key.
ProgramPaths ProgramPaths::standard() {
    ProgramPaths paths;
    paths.tunnelProgram = sdk::LinuxSdkSettings::fromEnvironment().tunnelProgram;
    paths.application = QCoreApplication::applicationFilePath();
    // A helper started beside a build (the local stack) checks callers with its own key.
    if (const QString key = qEnvironmentVariable("VORLAN_HELPER_SIGNER_KEY"); !key.isEmpty())
        paths.signerKey = key;
    return paths;
}

namespace {
// The order of the tests decides which state wins when several facts fail. With tunnel and helper
// in place but neither signature nor capability, the result is Error with 1201, not
// UserApprovalRequired.
ProgramOutcome foldOpenVPN(const ProgramFacts &facts) {
    if (!facts.tunnelPresent || !facts.helperInstalled) return {SystemExtensionStatus::NotInstalled, 0};
    if (!facts.programSigned) return {SystemExtensionStatus::Error, ProgramErrors::kNotSigned};
    if (!facts.tunnelCapable) return {SystemExtensionStatus::UserApprovalRequired, 0};
    return {SystemExtensionStatus::Installed, 0};
}
} // namespace

ProgramOutcome foldProgramFacts(const ProgramFacts &facts) {
    ProgramOutcome outcome = foldOpenVPN(facts);
    // WireGuard takes over whatever the OpenVPN fold gave, Error included; the error code is
    // shared by both.
    outcome.wireGuardStatus = facts.wireGuardPresent ? outcome.status : SystemExtensionStatus::NotInstalled;
    return outcome;
}

namespace {

bool hasCapability(const QString &program) {
    // With a null buffer and size 0, getxattr returns the attribute's length, or -1 when there is
    // none. This shows that some capability is set, not which one.
    return ::getxattr(QFile::encodeName(program).constData(), "security.capability", nullptr, 0) > 0;
}

// Ed25519 over "vorlan-executable-sha256:" and the program's SHA-256, as the
// helper checks it. Without a readable key only the signature's presence counts.
bool signatureHolds(const QString &program, const QString &signerKey) {
    QFile sig(program + QStringLiteral(".sig"));
    if (!sig.open(QIODevice::ReadOnly)) return false;
    // An Ed25519 signature is exactly 64 raw bytes. Reading up to 128 lets a longer file show
    // itself: one of 65 bytes yields 65 and is refused.
    const QByteArray signature = sig.read(128);
    if (signature.size() != 64) return false;
    QFile key(signerKey);
    if (!key.open(QIODevice::ReadOnly)) return true;
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return false;
    // The digest goes in as 32 raw bytes, not as hex, so the signed message is 25 + 32 = 57 bytes
    // long.
    const QByteArray message = QByteArrayLiteral("vorlan-executable-sha256:") + hash.result();
    const QByteArray pem = key.readAll();
    // The BIO reads straight from the memory of `pem` without copying it, so `pem` must outlive
    // the parsing.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *pkey = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!pkey) return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so OpenSSL requires a null digest here and the one-shot
    // EVP_DigestVerify. Only a return of exactly 1 counts, as errors may be negative.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(signature.constData()),
                               size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                               size_t(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

} // namespace

ProgramFacts probeProgramFacts(const ProgramPaths &paths, std::function<bool()> helperInstalled) {
    ProgramFacts facts;
    const QFileInfo tunnel(paths.tunnelProgram);
    facts.tunnelPresent = tunnel.isFile() && tunnel.isExecutable();
    // Root needs no file capability. A missing program is never capable, which repairSteps tells
    // apart by also testing tunnelPresent.
    facts.tunnelCapable = facts.tunnelPresent && (::geteuid() == 0 || hasCapability(paths.tunnelProgram));
    facts.helperInstalled =
        helperInstalled ? helperInstalled() : sdk::FirewallManager::shared().isHelperToolInstalled();
    facts.programSigned = signatureHolds(paths.application, paths.signerKey);
    facts.wireGuardPresent = sdk::ExtensionManager::wireGuardUsable();
    return facts;
}

// Capability comes before signing when both are missing; the list is empty when neither step
// applies. Each argument is its own list entry, so a path with spaces stays whole.
QList<QStringList> repairSteps(const ProgramFacts &facts, const ProgramPaths &paths) {
    QList<QStringList> steps;
    if (facts.tunnelPresent && !facts.tunnelCapable)
        steps << QStringList{QStringLiteral("pkexec"), QStringLiteral("/usr/sbin/setcap"),
                             QString::fromLatin1(tunnel::kTunnelFileCapabilities), paths.tunnelProgram};
    if (!facts.programSigned && !paths.application.isEmpty())
        steps << QStringList{QStringLiteral("pkexec"), paths.signInstall, paths.application};
    return steps;
}

void storeProgramOutcome(foundation::AppPreferences &preferences, const ProgramOutcome &outcome) {
    auto &defaults = *preferences.defaults();
    defaults.setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode),
                        outcome.errorCode);
    // The code is written as 0 outside Error, so an earlier failure does not linger beside a newer
    // state.
    defaults.setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionErrorCode),
                        outcome.wireGuardStatus == SystemExtensionStatus::Error ? outcome.errorCode : 0);
    defaults.setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus),
                        int(outcome.wireGuardStatus));
    // Comes last because it posts the change: observers that then read the other three values find
    // them already updated.
    preferences.setOpenVPNSystemExtensionStatus(int(outcome.status));
}

void refreshProgramStates() {
    // The probe asks systemd and may hash this program: off the GUI thread.
    const ProgramPaths paths = ProgramPaths::standard();
    // `paths` is captured by value, since the caller has returned by the time the task runs.
    platform::DispatchQueue::global()->async([paths] {
        const ProgramOutcome outcome = foldProgramFacts(probeProgramFacts(paths));
        platform::DispatchQueue::main()->async([outcome] {
            foundation::AppPreferences preferences;
            storeProgramOutcome(preferences, outcome);
        });
    });
}

bool programStatesNeedReading(const platform::UserDefaults &defaults) {
    for (const char *key : {foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus,
                            foundation::AppPreferenceKeys::kWgSystemExtensionStatus})
        if (defaults.integerForKey(QString::fromLatin1(key)) != int(SystemExtensionStatus::Installed)) return true;
    return false;
}

// Where WireGuard cannot run, its state stays NotInstalled, so every call here probes again. Once
// both states are Installed, only a direct refreshProgramStates reads the facts anew.
void refreshProgramStatesUnlessInstalled() {
    if (programStatesNeedReading(*platform::UserDefaults::standard())) refreshProgramStates();
}

} // namespace vorlan::settings

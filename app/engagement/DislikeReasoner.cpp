/*
 * Turns the catalogue's JSON into reasons and keeps the user's copy in step with the shipped file.
 * Loading compares the SHA-256 of the shipped bytes with a stamp stored beside the copy: on a
 * match the copy is read, on a mismatch it is overwritten. Nothing is held in memory between
 * calls, so the two files on disk carry all the state.
 */
#include "app/engagement/DislikeReasoner.h"

#include "app/api/Json.h"
#include "app/foundation/BundleConfig.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace vorlan::engagement {

namespace {

using Action = DislikeReasoner::Reason::Action;

struct ActionName {
    Action action;
    const char *raw;
};
// Both directions of the name mapping scan this table, so a new action needs a row here. Without
// one its text reads as Default and the action is written as "default".
constexpr ActionName kActions[] = {
    {Action::Default, "default"},
    {Action::SwitchServer, "switch_server"},
    {Action::ShowAppErrors, "show_app_errors"},
    {Action::SwitchWireGuard, "switch_to_wireguard"},
    {Action::Skip, "skip"},
    {Action::LiveChat, "live_chat"},
    {Action::SubscriptionStatus, "subscription_status"},
};

// The readers return a value that tests true on failure, so the first field that fails rejects the
// whole reason.
std::optional<DislikeReasoner::Reason> decodeReason(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    DislikeReasoner::Reason reason;
    namespace json = api::json;
    if (json::readString(o, QStringLiteral("title"), reason.title)) return std::nullopt;
    if (json::readString(o, QStringLiteral("subtitle"), reason.subtitle)) return std::nullopt;
    if (json::readString(o, QStringLiteral("placeholder"), reason.placeholder)) return std::nullopt;
    if (json::readBool(o, QStringLiteral("isReasonRequired"), reason.isReasonRequired)) return std::nullopt;
    // Read into optionals so that an unset action can fall back to Default and an unset slug to an
    // empty string.
    std::optional<QString> action, slug;
    if (json::readString(o, QStringLiteral("action"), action)) return std::nullopt;
    if (json::readString(o, QStringLiteral("slug"), slug)) return std::nullopt;
    reason.action = action ? DislikeReasoner::Reason::actionFromRawValue(*action) : Action::Default;
    reason.slug = slug.value_or(QString());
    return reason;
}

std::optional<QByteArray> readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Whole or not at all: a reader never sees half a catalogue.
bool writeFile(const QString &path, const QByteArray &bytes) {
    return platform::writeFileAtomically(path, bytes).ok();
}

// Gives 64 lowercase hex characters, the form the stamp file holds, so the two can be compared as
// plain bytes.
QByteArray fingerprint(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

Action DislikeReasoner::Reason::actionFromRawValue(const QString &raw) {
    for (const ActionName &name : kActions)
        if (raw == QLatin1String(name.raw)) return name.action;
    return Action::Default;
}

QString DislikeReasoner::Reason::rawValue(Action action) {
    for (const ActionName &name : kActions)
        if (name.action == action) return QString::fromLatin1(name.raw);
    return QStringLiteral("default");
}

std::optional<QList<DislikeReasoner::Reason>> DislikeReasoner::decode(const QByteArray &json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<Reason> reasons;
    for (const QJsonValue &value : document.array()) {
        auto reason = decodeReason(value);
        // One bad entry discards the reasons already decoded. An empty array is different: it
        // gives an empty list, not nullopt.
        if (!reason) return std::nullopt;
        reasons.append(std::move(*reason));
    }
    return reasons;
}

DislikeReasoner::Location DislikeReasoner::Location::standard() {
    Location location;
    location.shippedPath =
        platform::Bundle::main()->resourcePath(QStringLiteral("DislikeReasons"), QStringLiteral("json"));
    const auto folder = foundation::BundleConfig::main().applicationSupportPath();
    // When the lookup fails the folder stays empty, and reasons() then gives nothing even if a
    // catalogue ships.
    if (folder.ok()) location.folder = folder.value();
    return location;
}

std::optional<QList<DislikeReasoner::Reason>> DislikeReasoner::reasons(const Location &location) {
    // Checked first because QDir treats an empty path as the current directory, where the copy
    // would otherwise land.
    if (location.folder.isEmpty()) return std::nullopt;
    const QDir folder(location.folder);
    const QString copyPath = folder.filePath(QString::fromLatin1(kFileName));
    const QString stampPath = folder.filePath(QString::fromLatin1(kSourceStampFileName));
    const std::optional<QByteArray> shipped =
        location.shippedPath.isEmpty() ? std::nullopt : readFile(location.shippedPath);

    // A missing or unreadable stamp reads as empty bytes, which cannot equal a digest, so the copy
    // counts as outdated. The trimming removes the newline written after the digest.
    if (QFileInfo::exists(copyPath)) {
        // The copy stands while it was made from the catalogue shipped now (or none ships).
        const bool current =
            !shipped || readFile(stampPath).value_or(QByteArray()).trimmed() == fingerprint(*shipped);
        if (current) {
            const auto copy = readFile(copyPath);
            if (!copy) return std::nullopt;
            return decode(*copy);
        }
    }
    if (!shipped) return std::nullopt;
    if (!QDir().mkpath(location.folder)) return std::nullopt;
    // The copy goes before its stamp. In the other order, a failed copy would leave the old
    // catalogue marked as current.
    if (!writeFile(copyPath, *shipped)) return std::nullopt;
    // Without its stamp the copy would be replaced at the next load: harmless.
    writeFile(stampPath, fingerprint(*shipped) + '\n');
    return decode(*shipped);
}

} // namespace vorlan::engagement

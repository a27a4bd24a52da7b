/*
 * Turns raw model values into what the screens show: texts, icons and flags. Small readers first
 * check the type held in the QVariant and give nothing for a wrong one; each transformer then
 * picks its own fallback, such as the disconnected state, a row of dashes or an invalid QVariant.
 * Images come through a provider passed in, which may be empty. registerValueTransformers puts the
 * functions into the shared registry, where bindings find them by name.
 */
#include "app/ui/ValueTransformers.h"

#include "app/foundation/CountryNames.h"
#include "app/foundation/Localized.h"
#include "app/inventory/ServerDisplayName.h"
#include "app/inventory/model/Server.h"
#include "app/vpn/KyrelConnectionState.h"

#include <QFile>
#include <QIcon>
#include <QSequentialIterable>
#include <limits>

namespace vorlan::ui {

using vpn::KyrelConnectionState;

namespace {

// Only numbers count as raw values; a text that looks like one does not.
std::optional<qint64> integerValue(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// Empty both for a value that is no integer and for a number without a state. A
// KyrelConnectionState held as its own type counts as no integer here.
std::optional<KyrelConnectionState> stateFromRawValue(const QVariant &value) {
    const auto raw = integerValue(value);
    return raw ? vpn::connectionStateFromRawValue(*raw) : std::nullopt;
}

// The pointer is borrowed from the variant, which has to outlive its use; the transformers use it
// only while their argument is alive.
const inventory::Server *serverOf(const QVariant &value) {
    if (value.metaType() == QMetaType::fromType<inventory::ServerPtr>())
        return value.value<inventory::ServerPtr>().get();
    return nullptr;
}

std::optional<qsizetype> listSize(const QVariant &value) {
    // Texts and byte arrays are turned away first, so they do not count as lists of characters.
    if (!value.isValid() || value.metaType().id() == QMetaType::QString ||
        value.metaType().id() == QMetaType::QByteArray)
        return std::nullopt;
    if (!value.canView<QSequentialIterable>()) return std::nullopt;
    // view() is not const, hence the copy of the variant.
    QVariant list = value;
    return list.view<QSequentialIterable>().size();
}

std::optional<QString> textOf(const QVariant &value) {
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

} // namespace

QVariant assetImage(const QString &assetName) {
    // The .png wins when both files exist. The check for the file matters, because a QIcon made
    // from a missing path would still be wrapped in a valid QVariant.
    for (const char *suffix : {".png", ".svg"}) {
        const QString path = QStringLiteral(":/images/") + assetName + QString::fromLatin1(suffix);
        if (QFile::exists(path)) return QVariant::fromValue(QIcon(path));
    }
    return {};
}

namespace transformers {

QVariant vpnStateText(const QVariant &value) {
    // The starting key also serves a value that is no state and the states not named below, such
    // as Paused or UnableToConnect.
    const char *key = "vpn.disconnected";
    if (const auto state = stateFromRawValue(value)) {
        switch (*state) {
        case KyrelConnectionState::Connected:
        case KyrelConnectionState::UnableToBrowse:
            key = "vpn.connected";
            break;
        case KyrelConnectionState::Connecting:
        case KyrelConnectionState::Redialing:
            key = "vpn.connecting";
            break;
        case KyrelConnectionState::Disconnecting:
            key = "vpn.disconnecting";
            break;
        default:
            break;
        }
    }
    return foundation::localized(key);
}

QVariant vpnStateImage(const QVariant &value, const ImageProvider &images) {
    // Fetched up front because both a value without a state and the default branch return it.
    // Without a provider each path gives an invalid QVariant.
    const QVariant disconnected = images ? images(QStringLiteral("Disconnected")) : QVariant();
    const auto state = stateFromRawValue(value);
    if (!state) return disconnected;
    switch (*state) {
    case KyrelConnectionState::Connected:
    case KyrelConnectionState::UnableToBrowse:
        return images ? images(QStringLiteral("Connected")) : QVariant();
    case KyrelConnectionState::Connecting:
    case KyrelConnectionState::Redialing:
    // Disconnecting shares the picture of Connecting, although vpnStateText gives it a text of its
    // own.
    case KyrelConnectionState::Disconnecting:
        return images ? images(QStringLiteral("Connecting")) : QVariant();
    default:
        return disconnected;
    }
}

QVariant vpnStateButtonTitle(const QVariant &value) {
    // Takes the enum itself, so an integer raw value that vpnStateText accepts gives no title
    // here.
    if (value.metaType() != QMetaType::fromType<KyrelConnectionState>()) return {};
    switch (value.value<KyrelConnectionState>()) {
    case KyrelConnectionState::Connected:
    case KyrelConnectionState::Connecting:
    case KyrelConnectionState::Redialing:
    // Offers to disconnect although vpnStateText shows this state as disconnected; the two
    // mappings are separate and have to be changed separately.
    case KyrelConnectionState::UnableToConnect:
    case KyrelConnectionState::UnableToBrowse:
        return foundation::localized("vpn.disconnect");
    case KyrelConnectionState::Disconnected:
    case KyrelConnectionState::Disconnecting:
        return foundation::localized("vpn.connect");
    case KyrelConnectionState::Pausing:
    case KyrelConnectionState::Paused:
        return {};
    }
    // Reached only by a value outside the named states; the switch has no default.
    return {};
}

QVariant pingLabel(const QVariant &value) {
    const inventory::Server *server = serverOf(value);
    const QString none = QStringLiteral("-----");
    if (!server) return none;
    const qint64 latency = server->latency();
    // Both 0 and the largest qint64 show as dashes, as a missing server does; a latency of 42
    // gives "42ms".
    if (latency == 0 || latency == std::numeric_limits<qint64>::max()) return none;
    return QString::number(latency) + QStringLiteral("ms");
}

QVariant serverName(const QVariant &value) {
    const inventory::Server *server = serverOf(value);
    if (!server) return {};
    return inventory::serverDisplayName(*server); // as the lists name it
}

QString shownName(const inventory::Server &server) {
    // In the interface's language, as the lists name it.
    return server.type() == inventory::ServerType::Country
               ? foundation::localizedCountryName(server.code(), server.name())
               : foundation::localizedIfCountryName(server.code(), server.name());
}

QVariant connectingServerName(const QVariant &value) {
    const inventory::Server *server = serverOf(value);
    if (!server) return {};
    // A city named Berlin with the code DE gives "Berlin, DE". This path uses the stored name as
    // it is, while the other types go through shownName.
    if (server->type() == inventory::ServerType::City)
        return server->name() + QStringLiteral(", ") + server->code();
    return shownName(*server);
}

QVariant notificationIcon(const QVariant &value, const ImageProvider &images) {
    static const QHash<QString, QString> assets{
        {QStringLiteral("accounts"), QStringLiteral("NotificationAccounts")},
        {QStringLiteral("billing"), QStringLiteral("NotificationBilling")},
        {QStringLiteral("marketing"), QStringLiteral("NotificationMarketing")},
        {QStringLiteral("feedback"), QStringLiteral("NotificationFeedback")},
        {QStringLiteral("app"), QStringLiteral("NotificationApp")},
        {QStringLiteral("on_boarding"), QStringLiteral("NotificationOnBoarding")}};
    if (!images) return {};
    const QString fallback = QStringLiteral("NotificationDefault");
    const auto category = textOf(value);
    // The lookup is exact, so an unknown or differently spelled category gets the default asset,
    // and so does a value that is no text.
    const QString asset = category ? assets.value(*category, fallback) : fallback;
    const QVariant image = images(asset);
    // The second fallback is for a known category whose image is missing: "billing" asks for
    // NotificationBilling and, if that gives nothing, for NotificationDefault.
    return image.isValid() ? image : images(fallback);
}

QVariant notificationEmpty(const QVariant &value) {
    const auto size = listSize(value);
    return size ? *size > 0 : false;
}

// For a list exactly one of this and notificationEmpty is true. For a value that is no list both
// are false, so neither can stand in for the negation of the other.
QVariant notificationNonEmpty(const QVariant &value) {
    const auto size = listSize(value);
    return size ? *size == 0 : false;
}

QVariant notificationCloseable(const QVariant &value) {
    const auto text = textOf(value);
    return text ? *text == QStringLiteral("persistant") : true;
}

QVariant notificationCtaHidden(const QVariant &value) {
    const auto text = textOf(value);
    // A value that is no text, an invalid one included, is treated like an empty text.
    return text ? text->isEmpty() : true;
}

} // namespace transformers

// The names are what bindings look up, so renaming one here breaks the layouts that use it. Two of
// the lambdas hold their own copy of the provider for as long as they stay registered, so whatever
// it refers to must live that long. A second call replaces the earlier entries.
void registerValueTransformers(ImageProvider images) {
    auto &registry = ValueTransformerRegistry::shared();
    using namespace transformers;
    registry.setValueTransformer(QStringLiteral("VpnStateTextTransformer"), vpnStateText);
    registry.setValueTransformer(QStringLiteral("VpnStateImageTransformer"),
                                 [images](const QVariant &v) { return vpnStateImage(v, images); });
    registry.setValueTransformer(QStringLiteral("VpnStateButtonTitleTransformer"), vpnStateButtonTitle);
    registry.setValueTransformer(QStringLiteral("PingLabelValueTransformer"), pingLabel);
    registry.setValueTransformer(QStringLiteral("ServerNameValueTransformer"), serverName);
    registry.setValueTransformer(QStringLiteral("ConnectingServerNameValueTransformer"),
                                 connectingServerName);
    registry.setValueTransformer(QStringLiteral("NotificationIconTransformer"),
                                 [images](const QVariant &v) { return notificationIcon(v, images); });
    registry.setValueTransformer(QStringLiteral("NotificationEmptyTransformer"), notificationEmpty);
    registry.setValueTransformer(QStringLiteral("NotificationNonEmptyTransformer"), notificationNonEmpty);
    registry.setValueTransformer(QStringLiteral("NotificationCloseable"), notificationCloseable);
    registry.setValueTransformer(QStringLiteral("NotificationCtaHidden"), notificationCtaHidden);
}

} // namespace vorlan::ui

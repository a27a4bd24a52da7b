#include "app/ui/ThemeNotifier.h"

#include "platform/NotificationCenter.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDebug>

namespace vorlan::ui {
namespace {

constexpr int kPortalTimeoutMs = 1000;

// A color-scheme value as the portal sends it: a uint, possibly wrapped in
// one more variant (the older Read method wraps twice).
std::optional<uint> schemeValue(QVariant value) {
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        // An unexpected container type; not a scheme.
        return std::nullopt;
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok ? std::optional<uint>(scheme) : std::nullopt;
}

} // namespace

ThemeNotifier &ThemeNotifier::shared() {
    static ThemeNotifier *notifier = new ThemeNotifier(
        QDBusConnection::sessionBus(), platform::NotificationCenter::defaultCenter(), Palette::shared());
    return *notifier;
}

ThemeNotifier::ThemeNotifier(QDBusConnection bus, platform::NotificationCenter &center, Palette &palette,
                             QObject *parent)
    : QObject(parent), bus_(std::move(bus)), center_(center), palette_(palette) {
    // Any sender on the portal's path and interface: a filter on the portal's
    // name would drop signals until its owner is looked up, and a portal that
    // starts after us is heard too. A spoofed signal could only switch the look.
    // The slot's argument types must be known before the slot is looked up.
    qRegisterMetaType<QDBusVariant>();
    if (bus_.isConnected() &&
        !bus_.connect(QString(), QString::fromLatin1(kPortalPath), QString::fromLatin1(kSettingsInterface),
                      QStringLiteral("SettingChanged"), this,
                      SLOT(settingChanged(QString, QString, QDBusVariant))))
        qWarning().noquote() << "[ThemeNotifier] cannot follow the portal's setting changes";
    colorScheme_ = readColorScheme();
    apply(true);
}

std::optional<Appearance> ThemeNotifier::appearanceForColorScheme(uint value) {
    switch (value) {
    case 1:
        return Appearance::Dark;
    case 2:
        return Appearance::Light;
    default:
        return std::nullopt;
    }
}

std::optional<uint> ThemeNotifier::readColorScheme() {
    if (!bus_.isConnected() || !bus_.interface()) return std::nullopt;
    // Asking an absent service would start the bus's activation; a desktop
    // without a running portal simply has none.
    if (!bus_.interface()->isServiceRegistered(QString::fromLatin1(kPortalService)).value())
        return std::nullopt;
    const QVariantList args{QString::fromLatin1(kAppearanceNamespace), QString::fromLatin1(kColorSchemeKey)};
    for (const char *method : {"ReadOne", "Read"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
            QString::fromLatin1(kSettingsInterface), QString::fromLatin1(method));
        call.setArguments(args);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, kPortalTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return schemeValue(reply.arguments().constFirst());
        // Older portals have only Read; any other error ends the attempt.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            qInfo().noquote() << "[ThemeNotifier] no colour scheme from the portal:" << reply.errorName();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void ThemeNotifier::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value) {
    if (nameSpace != QLatin1String(kAppearanceNamespace) || key != QLatin1String(kColorSchemeKey)) return;
    colorScheme_ = schemeValue(QVariant::fromValue(value));
    apply(false);
}

void ThemeNotifier::setForcedAppearance(std::optional<Appearance> appearance) {
    forced_ = appearance;
    apply(false);
}

void ThemeNotifier::apply(bool initial) {
    std::optional<Appearance> wanted =
        forced_ ? forced_ : colorScheme_ ? appearanceForColorScheme(*colorScheme_) : std::nullopt;
    const Appearance next =
        wanted.value_or(palette_.systemPaletteIsDark() ? Appearance::Dark : Appearance::Light);
    const bool changed = next != palette_.appearance();
    palette_.setAppearance(next);
    if (initial || changed) center_.post(themeDidChangeNotification(), next);
}

} // namespace vorlan::ui

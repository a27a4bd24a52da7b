#pragma once
// The named value transformers of the dashboard, the location rows and the
// in-app notification list, registered under their own names.
#include "app/ui/ValueTransformer.h"

#include <QString>
#include <QVariant>
#include <functional>

namespace vorlan::inventory {
class Server;
}

namespace vorlan::ui {

// An image by asset name; an invalid QVariant when the asset is missing.
using ImageProvider = std::function<QVariant(const QString &assetName)>;
// Images from the resources ":/images/<name>.png" (or .svg), as QIcon.
QVariant assetImage(const QString &assetName);

namespace transformers {
// Servers travel as inventory::ServerPtr (or a Server QObject pointer);
// connection states as their integer raw value, except for the button title,
// which takes a vpn::KyrelConnectionState.
QVariant vpnStateText(const QVariant &value);
QVariant vpnStateImage(const QVariant &value, const ImageProvider &images);
QVariant vpnStateButtonTitle(const QVariant &value);
QVariant pingLabel(const QVariant &value);
QVariant serverName(const QVariant &value);
// A location's own name as shown: a country's in the interface's language.
QString shownName(const inventory::Server &server);
QVariant connectingServerName(const QVariant &value);
QVariant notificationIcon(const QVariant &value, const ImageProvider &images);
QVariant notificationEmpty(const QVariant &value);
QVariant notificationNonEmpty(const QVariant &value);
QVariant notificationCloseable(const QVariant &value);
QVariant notificationCtaHidden(const QVariant &value);
} // namespace transformers

// Registers the eleven transformers in the shared registry.
void registerValueTransformers(ImageProvider images = assetImage);

} // namespace vorlan::ui

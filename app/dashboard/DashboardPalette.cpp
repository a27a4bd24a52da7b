#include "app/dashboard/DashboardPalette.h"

#include <QHash>

namespace vorlan::dashboard {

QColor assetColor(const QString &name) {
    static const QHash<QString, QColor> kColors{
        {QStringLiteral("white"), QColor(255, 255, 255)},
        {QStringLiteral("clear"), QColor(0, 0, 0, 0)},
        {QStringLiteral("ThemeColor"), QColor(0x6a, 0x3f, 0xd0)},
        {QStringLiteral("Text"), QColor(0x2b, 0x2b, 0x3a)},
        {QStringLiteral("SettingsHeadingText"), QColor(0x2b, 0x2b, 0x3a)},
        {QStringLiteral("BorderColor"), QColor(0xe3, 0xe0, 0xee)},
        {QStringLiteral("ConnectedBackgroundColor"), QColor(0x17, 0x9c, 0x6c)},
        {QStringLiteral("ConnectingBackgroundColor"), QColor(0xfd, 0xf1, 0xdc)},
        {QStringLiteral("DisconnectedBackgroundColor"), QColor(0xf1, 0xee, 0xfb)},
        {QStringLiteral("connectedLocationBg"), QColor(0xe4, 0xf6, 0xee)},
    };
    return kColors.value(name);
}

} // namespace vorlan::dashboard

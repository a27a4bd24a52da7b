#pragma once
// The tray icons, drawn here so no image plug-in is needed: a shield whose
// colour tells the connection state.
#include <QIcon>
#include <QString>

namespace vorlan::shell {

inline constexpr const char *kIconConnected = "StatusMenuConnected";
inline constexpr const char *kIconConnecting = "StatusMenuConnecting";
inline constexpr const char *kIconDisconnected = "StatusMenuDisconnected";
inline constexpr const char *kIconPaused = "StatusMenuPaused";

// By image name; an unknown name gives the disconnected icon.
QIcon statusIcon(const QString &name);
// The application's logo at the given size.
QPixmap logoPixmap(int size);
// The same in white, for dark backgrounds.
QPixmap lightLogoPixmap(int size);

} // namespace vorlan::shell

#pragma once
// Registers the engagement screens with the controller registry: the refer
// tab ("Main", "referFriendScreen") and the other-devices tab
// ("Main", "otherDevicesScreen").
#include "app/ui/ControllerRegistry.h"

#include <QWidget>
#include <memory>

namespace vorlan::engagement {

void registerEngagementScreens(ui::ControllerRegistry &registry);

// The dashboard's refer banner over the default collaborators.
std::unique_ptr<QWidget> makeReferBanner(QWidget *parent = nullptr);

} // namespace vorlan::engagement

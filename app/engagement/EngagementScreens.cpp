/*
 * Tells the controller registry how to build the refer, notifications and other-devices screens,
 * and installs the transformer that words a date as "Today", "Yesterday" or a long date. The
 * factories run on demand, so a screen gets its default environment when it is built, not at
 * registration.
 */
#include "app/engagement/EngagementScreens.h"

#include "app/engagement/Notifications.h"
#include "app/engagement/ReferAFriend.h"
#include "app/ui/ValueTransformer.h"
#include "app/engagement/SetupDevices.h"

namespace vorlan::engagement {

void registerEngagementScreens(ui::ControllerRegistry &registry) {
    const QString main = QStringLiteral("Main");
    registry.registerController(main, QStringLiteral("referFriendScreen"), []() -> std::unique_ptr<QWidget> {
        return std::make_unique<ReferFriendViewController>(EngagementEnvironment::makeDefault());
    });
    registry.registerController(main, QStringLiteral("notificationsScreen"), []() -> std::unique_ptr<QWidget> {
        return std::make_unique<NotificationsController>(NotificationsEnvironment::makeDefault());
    });
    ui::ValueTransformerRegistry::shared().setValueTransformer(QStringLiteral("TimeAgoValueTransformer"), [](const QVariant &value) {
        // The date is read at each call, so the wording stays right after midnight.
        const QString text = timeAgoText(value, QDate::currentDate());
        // An empty text becomes an invalid QVariant, so a value that is no date yields no value.
        return text.isEmpty() ? QVariant() : QVariant(text);
    });
    registry.registerController(main, QStringLiteral("otherDevicesScreen"), []() -> std::unique_ptr<QWidget> {
        return std::make_unique<SetupDevicesController>(DevicesEnvironment::makeDefault());
    });
}

std::unique_ptr<QWidget> makeReferBanner(QWidget *parent) {
    return std::make_unique<ReferAFriendMessageController>(EngagementEnvironment::makeDefault(), parent);
}

} // namespace vorlan::engagement

#pragma once
// The object of "ShowNotification": one in-window notification bar.
#include <QString>
#include <functional>
#include <optional>

namespace vorlan::account {

inline const QString kShowNotification = QStringLiteral("ShowNotification");

struct TopbarNotification {
    enum class Color { Green, Yellow, Red };
    QString id;
    QString title;
    QString message;
    std::optional<QString> primaryButtonTitle;
    std::optional<QString> secondaryButtonTitle;
    bool closeable = true;
    Color color = Color::Green;
    bool isFromExpire = false;
    // Told which button was pressed (0 primary, 1 secondary, 2 close) when
    // the bar has no delegate of its own.
    std::function<void(int button)> answer;
};

} // namespace vorlan::account

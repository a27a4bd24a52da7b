#pragma once
// The in-window popup: a dimming overlay over the first window's content that
// swallows clicks, with a rounded panel (title, message, one or two buttons).
// One popup at a time; a new one replaces the old one completely.
#include "app/foundation/PreservedPreferences.h"
#include "app/ui/Palette.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace vorlan::ui {

// The eight popup colours in the order show() takes them; by default the
// popup palette's named colours in the look shown.
struct PopupPalette {
    QColor title = themeColor(QStringLiteral("PopupTitleColor"));
    QColor message = themeColor(QStringLiteral("PopupContentColor"));
    QColor cancelTitle = themeColor(QStringLiteral("ThemeColor2"));
    QColor confirmTitle = themeColor(QStringLiteral("ThemeColor2"));
    QColor panel = themeColor(QStringLiteral("PopupBGColorNew"));
    QColor confirmBackground = themeColor(QStringLiteral("PopupOKButtonBGColor"));
    QColor cancelBackground = themeColor(QStringLiteral("PopupCancelButtonBGColor"));
    QColor border = themeColor(QStringLiteral("PopupButtonBorderColor"));
};

// A caption in a bordered, rounded box that runs its handler on every click.
class CustomButtonView : public QWidget {
    Q_OBJECT
public:
    CustomButtonView(QString title, std::function<void()> clickHandler, QWidget *parent = nullptr);
    QString title() const { return title_; }
    void setTitleColor(const QColor &color);
    void setBorderColor(const QColor &color);
    void setBackgroundColor(const QColor &color);
    void setCornerRadius(qreal radius);
    void setBorderWidth(qreal width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString title_;
    std::function<void()> clickHandler_;
    QLabel *titleLabel_ = nullptr;
    QColor borderColor_ = themeColor(QStringLiteral("clear"));
    QColor backgroundColor_ = themeColor(QStringLiteral("clear"));
    qreal borderWidth_ = 1.0;
    qreal cornerRadius_ = 6.0;
};

class PopupManager {
public:
    using Action = std::function<void()>;
    static constexpr int kFadeMilliseconds = 300;

    static PopupManager &shared();

    // Nothing is drawn and nothing is stored when there is no window.
    void show(const QString &title, const QString &message, const std::optional<QString> &cancelTitle,
              const QString &confirmTitle, const PopupPalette &palette, Action cancelAction,
              Action confirmAction);
    // Fades out and removes the popup; from the first moment of the fade it
    // no longer takes clicks.
    void dismiss();
    void handleCancel();
    void handleConfirm();

    static CustomButtonView *makeButton(const QString &title, std::function<void()> clickHandler);

    // The fixed popups of the settings screens.
    void showDedicatedProtocolNotSupported(const QString &protocolName);
    void showClearPreferencesConnected();
    void showClearPreferences(std::shared_ptr<foundation::PreservedPreferences> preferences);
    void showAutomaticProtocolDisable(Action onConfirm, Action onCancel);
    void showFallbackWarning(Action onConfirm, Action onCancel);

    QWidget *backgroundView() const { return backgroundView_; }
    QWidget *popupView() const { return popupView_; }

private:
    PopupManager() = default;
    void removeViews();
    QPointer<QWidget> backgroundView_;
    QPointer<QWidget> popupView_;
    Action cancelAction_;
    Action confirmAction_;
};

} // namespace vorlan::ui

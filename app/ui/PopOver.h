#pragma once
// The popover that dims the main window or hosts the location list's sort
// choices, views made by class name (our stand-in for views
// loaded from interface files) and laying a view over the first window.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace vorlan::ui {

inline constexpr const char *kDismissPopOverNotification = "dismissPopOver";
inline constexpr const char *kSortAlphabeticallyNotification = "sortAlphabetically";
inline constexpr const char *kSortPopularityNotification = "sortPopularity";

// Views by their class's plain name ("SortView", "AutoDialView"): a screen
// registers a factory once, loadView<T>() makes one. Null for a name nobody
// registered or a factory whose view is not a T.
using ViewFactory = std::function<QWidget *()>;
void registerViewFactory(const QString &className, ViewFactory factory);
QWidget *makeRegisteredView(const QString &className);
template <typename T> T *loadView() {
    QString name = QString::fromLatin1(T::staticMetaObject.className());
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    QWidget *view = makeRegisteredView(name);
    if (auto *typed = qobject_cast<T *>(view)) return typed;
    delete view;
    return nullptr;
}

// Lays the view over the whole content of the first window (once) and brings
// the window forward; nothing without a window.
void showViewInFirstWindow(QWidget *view);

class PopOver : public QWidget {
    Q_OBJECT
public:
    enum class PopOverFlow { sort };

    explicit PopOver(QWidget *parent = nullptr);
    std::optional<PopOverFlow> popOverFlow;
    QColor alphaBgColor;

    // The colour behind the content: the dim colour, or clear for a flow.
    QColor shownBackground() const { return shownBackground_; }
    // The view registered as "SortView" (the location list's), once the sort flow shows.
    QWidget *sortView() const { return sortView_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showFlowContent();
    QColor shownBackground_;
    QWidget *sortView_ = nullptr;
};

} // namespace vorlan::ui

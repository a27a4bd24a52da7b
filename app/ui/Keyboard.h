#pragma once
// Keyboard use across the screens: a visible focus ring that follows the
// focused control once the keyboard moves focus (not for the mouse), in the
// palette's colours of either look; and activation by Enter or Space for
// controls that are not buttons (clickable frames, list rows); Enter acts on
// a focused button as Space does.
#include <QModelIndex>
#include <functional>

class QAbstractItemView;
class QWidget;

namespace vorlan::ui {

// Once per application (the ring and Enter on buttons); later calls do nothing.
void installFocusRing();
// The widget the ring is drawn around now, or null (tests).
QWidget *focusRingTarget();

// `widget` takes focus by Tab and by click, and Enter, Return or Space run `activate`.
void activateOnKeys(QWidget *widget, std::function<void()> activate);
// Enter or Return on the list's current row runs `activate` with it.
void activateRowOnKeys(QAbstractItemView *view, std::function<void(const QModelIndex &)> activate);

} // namespace vorlan::ui

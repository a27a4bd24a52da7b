#pragma once
// Sheets: window-modal dialogs on the application's first window.
#include <QDialog>
#include <QWidget>

namespace vorlan::ui {

// The first top-level window that is not a dialog, or nullptr.
QWidget *firstWindow();

// Shows `dialog` window-modal over `parent` (the first window when null) and
// deletes it when it closes.
void presentAsSheet(QDialog *dialog, QWidget *parent = nullptr);

// The sheet currently attached to the first window, or nullptr.
QDialog *attachedSheet();

} // namespace vorlan::ui

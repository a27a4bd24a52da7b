/*
 * Finds the main window and attaches dialogs to it. presentAsSheet() marks each dialog with a
 * property that the two lookups read.
 */
#include "app/ui/Sheet.h"

#include <QApplication>

namespace vorlan::ui {

namespace {
constexpr const char *kSheetProperty = "vorlanSheet";
}

QWidget *firstWindow() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget)) continue;
        // Hidden windows are passed over too, so this gives nullptr while the main window is
        // closed or not yet shown.
        if (widget->isWindow() && !widget->property(kSheetProperty).toBool() && widget->isVisible())
            return widget;
    }
    return nullptr;
}

void presentAsSheet(QDialog *dialog, QWidget *parent) {
    if (!parent) parent = firstWindow();
    // setParent() replaces the window flags, so the existing ones are passed along with Qt::Sheet.
    if (parent && dialog->parentWidget() != parent)
        dialog->setParent(parent, dialog->windowFlags() | Qt::Sheet);
    dialog->setProperty(kSheetProperty, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() would make a parentless dialog window-modal to no window at all.
    if (parent) {
        dialog->open();
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
}

QDialog *attachedSheet() {
    QWidget *window = firstWindow();
    if (!window) return nullptr;
    // Direct children are enough, because presentAsSheet() makes the window the dialog's parent.
    for (QDialog *dialog : window->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (dialog->property(kSheetProperty).toBool() && dialog->isVisible()) return dialog;
    return nullptr;
}

} // namespace vorlan::ui

#pragma once
// Descriptions of the catalogue's dialogs: texts by localisation key (or a
// literal shown as is), buttons in answer order, style, whether the first
// button carries the theme colour, and where the sheet goes.
#include "app/ui/AlertPresenter.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace vorlan::ui {

enum class AlertPlacement {
    FirstWindow,      // the application's first window
    CallerWindow,     // the window the request comes from
    ApplicationModal, // not a sheet
};

struct DialogDescription {
    const char *identifier;
    const char *title;           // key, or literal when literalTexts
    const char *message;         // key, or nullptr for none
    QList<const char *> buttons; // keys (literal when literalTexts); empty: one default button
    AlertStyle style = AlertStyle::Informational;
    bool themed = true;
    AlertPlacement placement = AlertPlacement::FirstWindow;
    bool literalTexts = false;
};

// Every dialog of the catalogue, in no particular order.
const std::vector<DialogDescription> &dialogCatalogue();
// The dialog named `identifier`; the catalogue must hold it.
const DialogDescription &dialogDescription(const char *identifier);

// Texts of a description after localisation.
QString dialogTitle(const DialogDescription &dialog);
QString dialogMessage(const DialogDescription &dialog);
QStringList dialogButtons(const DialogDescription &dialog);

} // namespace vorlan::ui

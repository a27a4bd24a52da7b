#include "app/ui/WidgetAlertPresenter.h"

#include "app/ui/Palette.h"
#include "app/ui/Sheet.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace vorlan::ui {

namespace {
constexpr const char *kThemedButtonStyle =
    "QPushButton { background-color: @ThemeColor2; color: @TextOnTheme;"
    " border: none; border-radius: 5px; padding: 4px 14px; }";

void placeAccessory(QMessageBox *box, QWidget *accessory) {
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    auto *buttonBox = box->findChild<QDialogButtonBox *>();
    if (!grid || !buttonBox) return;
    // Between the texts and the buttons.
    grid->removeWidget(buttonBox);
    const int row = grid->rowCount();
    grid->addWidget(accessory, row, 0, 1, grid->columnCount());
    grid->addWidget(buttonBox, row + 1, 0, 1, grid->columnCount());
    accessory->show();
}
} // namespace

void WidgetAlertPresenter::present(const AlertRequest &request, Answer answer) {
    auto *box = new QMessageBox;
    box->setObjectName(request.identifier);
    // The title bar names the product as the main window's does; untitled,
    // the desktop showed the program's file name, "VORLANVPN".
    box->setWindowTitle(QStringLiteral("VORLAN VPN"));
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral("<b>%1</b>").arg(request.title.toHtmlEscaped()));
    box->setInformativeText(request.message);
    switch (request.style) {
    case AlertStyle::Informational:
        box->setIcon(QMessageBox::Information);
        break;
    case AlertStyle::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case AlertStyle::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    QStringList titles = request.buttons;
    if (titles.isEmpty()) titles << QStringLiteral("OK");
    QList<QAbstractButton *> buttons;
    for (const QString &title : titles)
        buttons << box->addButton(title, QMessageBox::AcceptRole);
    if (request.themedFirstButton && !request.buttons.isEmpty())
        setThemedStyleSheet(buttons.first(), QString::fromLatin1(kThemedButtonStyle));
    box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    if (request.accessory) placeAccessory(box, request.accessory);

    // One answer per dialog: the pressed button's code, or the stop code when
    // the sheet is ended from outside.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [buttons, answer, answered](QAbstractButton *clicked) {
                         const int index = static_cast<int>(buttons.indexOf(clicked));
                         if (index < 0 || *answered) return;
                         *answered = true;
                         if (answer) answer(kAlertFirstButton + index);
                     });
    QObject::connect(box, &QDialog::finished, box, [answer, answered](int) {
        if (*answered) return;
        *answered = true;
        if (answer) answer(kAlertStopResponse);
    });

    if (request.applicationModal) {
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        return;
    }
    // The caller's window when it is still there; otherwise the first window,
    // or an application-modal dialog when no window exists.
    QWidget *window = request.window ? request.window->window() : nullptr;
    presentAsSheet(box, window);
}

void WidgetAlertPresenter::dismissAttachedSheet() {
    if (QDialog *sheet = attachedSheet()) sheet->reject();
}

} // namespace vorlan::ui

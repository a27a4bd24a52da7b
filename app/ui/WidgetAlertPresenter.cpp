#include "app/ui/WidgetAlertPresenter.h"

#include "app/ui/Sheet.h"

#include <QMessageBox>
#include <QPushButton>

namespace vorlan::ui {

void WidgetAlertPresenter::present(const AlertRequest &request, Answer answer) {
    auto *box = new QMessageBox;
    box->setObjectName(request.identifier);
    box->setText(request.title);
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
    QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, answer](QAbstractButton *clicked) {
        const int index = static_cast<int>(buttons.indexOf(clicked));
        if (answer && index >= 0) answer(kAlertFirstButton + index);
    });
    presentAsSheet(box);
}

void WidgetAlertPresenter::dismissAttachedSheet() {
    if (QDialog *sheet = attachedSheet()) sheet->reject();
}

} // namespace vorlan::ui

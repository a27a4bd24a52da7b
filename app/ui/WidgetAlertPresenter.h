#pragma once
// The presenter the application uses: a QMessageBox as a sheet.
#include "app/ui/AlertPresenter.h"

namespace vorlan::ui {

class WidgetAlertPresenter : public AlertPresenter {
public:
    void present(const AlertRequest &request, Answer answer) override;
    void dismissAttachedSheet() override;
};

} // namespace vorlan::ui

#pragma once
// Dialogs are requested through a presenter, so models are tested without
// windows: tests install a recording presenter and answer its requests.
// Answers follow the first/second/third button convention: 1000, 1001, 1002.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vorlan::ui {

enum class AlertStyle { Informational, Warning, Critical };

inline constexpr int kAlertFirstButton = 1000;
inline constexpr int kAlertSecondButton = 1001;
inline constexpr int kAlertThirdButton = 1002;

struct AlertRequest {
    QString identifier; // which dialog of the catalogue, for tests and logs
    QString title;
    QString message;
    QStringList buttons; // already localised; empty means one "ok"
    AlertStyle style = AlertStyle::Informational;
};

class AlertPresenter {
public:
    using Answer = std::function<void(int response)>;
    virtual ~AlertPresenter() = default;

    // Shown as a sheet on the application's first window; `answer` may be empty.
    virtual void present(const AlertRequest &request, Answer answer) = 0;
    // Ends the sheet attached to the first window, if there is one.
    virtual void dismissAttachedSheet() = 0;

    static std::shared_ptr<AlertPresenter> shared();
    static void setShared(std::shared_ptr<AlertPresenter> presenter);
};

// Keeps every request; a test answers the pending one.
class RecordingAlertPresenter : public AlertPresenter {
public:
    struct Pending {
        AlertRequest request;
        Answer answer;
    };
    void present(const AlertRequest &request, Answer answer) override;
    void dismissAttachedSheet() override { ++dismissCount; }
    // Answers the last request; false when there is none.
    bool answerLast(int response);

    std::vector<Pending> requests;
    int dismissCount = 0;
};

} // namespace vorlan::ui

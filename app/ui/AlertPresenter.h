#pragma once
// Dialogs are requested through a presenter, so models are tested without
// windows: tests install a recording presenter and answer its requests.
// Answers follow the first/second/third button convention: 1000, 1001, 1002.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace vorlan::ui {

enum class AlertStyle { Informational, Warning, Critical };

inline constexpr int kAlertFirstButton = 1000;
inline constexpr int kAlertSecondButton = 1001;
inline constexpr int kAlertThirdButton = 1002;
// A sheet ended from outside (no button pressed).
inline constexpr int kAlertStopResponse = -1000;

struct AlertRequest {
    QString identifier; // which dialog of the catalogue, for tests and logs
    QString title;
    QString message;
    QStringList buttons; // already localised; empty means one "ok"
    AlertStyle style = AlertStyle::Informational;
    bool themedFirstButton = false; // the first button carries the theme colour
    // The window the sheet goes on; none: the first window (or, with no window
    // at all, an application-modal dialog).
    QPointer<QWidget> window = nullptr;
    QPointer<QWidget> accessory = nullptr; // shown between the texts and the buttons
    bool applicationModal = false;         // not a sheet
};

class AlertPresenter {
public:
    using Answer = std::function<void(int response)>;
    virtual ~AlertPresenter() = default;

    // Shown as a sheet on request.window or the first window; `answer` may be empty.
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

/*
 * Keeps the process-wide presenter behind a mutex and implements the recording one. Until
 * setShared is called, shared() returns a RecordingAlertPresenter, so requests are stored and
 * nothing is shown.
 */
#include "app/ui/AlertPresenter.h"

#include <mutex>

namespace vorlan::ui {

namespace {
std::mutex sharedLock;
std::shared_ptr<AlertPresenter> &sharedSlot() {
    static std::shared_ptr<AlertPresenter> presenter = std::make_shared<RecordingAlertPresenter>();
    return presenter;
}
} // namespace

std::shared_ptr<AlertPresenter> AlertPresenter::shared() {
    std::lock_guard guard(sharedLock);
    return sharedSlot();
}

void AlertPresenter::setShared(std::shared_ptr<AlertPresenter> presenter) {
    std::lock_guard guard(sharedLock);
    sharedSlot() = std::move(presenter);
}

void RecordingAlertPresenter::present(const AlertRequest &request, Answer answer) {
    requests.push_back({request, std::move(answer)});
}

bool RecordingAlertPresenter::answerLast(int response) {
    if (requests.empty()) return false;
    // Copied first, because the answer may call present() and make `requests` reallocate.
    auto answer = requests.back().answer;
    if (answer) answer(response);
    return true;
}

} // namespace vorlan::ui

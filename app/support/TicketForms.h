#pragma once
// The ticket forms: the multi-line message view with its placeholder, the
// Support tab's ticket pane (the one-screen form with a member-area link) and
// the ticket form the tab shows in its container, as a support ticket or a
// bug report. A failed send keeps the message and says why.
#include "app/support/SupportTicketModel.h"
#include "app/ui/AlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vorlan::support {

class SupportViewController1;

// True when the value is a text with something besides blanks and line ends.
QVariant supportButtonEnable(const QVariant &value);
// Registers it as "SupportButtonEnableValueTransformer".
void registerSupportValueTransformers();

// A message view that shows its placeholder while empty; rounded corners.
class PlaceholderTextView : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString placeholderAttributedString READ placeholderText WRITE setPlaceholderText)
public:
    explicit PlaceholderTextView(QWidget *parent = nullptr);
};

// What the forms need besides their model.
struct TicketFormEnvironment {
    std::function<SupportTicketModel()> makeModel = [] { return SupportTicketModel(); };
    std::shared_ptr<ui::AlertPresenter> alerts = ui::AlertPresenter::shared();
    std::function<bool(const QUrl &)> openURL;
    static TicketFormEnvironment makeDefault();
};

// The Support tab's ticket pane.
class SupportTicketViewController : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
public:
    explicit SupportTicketViewController(TicketFormEnvironment environment = TicketFormEnvironment::makeDefault(),
                                         QWidget *parent = nullptr);
    ~SupportTicketViewController() override;
    QString errorMessage() const { return errorMessage_; }
    bool submitting() const { return submitting_; }
    SupportTicketModel &model() { return model_; }
    PlaceholderTextView *textView() const { return text_; }

    void submitQuery();
    void memberAreaClicked();
    void loggedInPreferenceChanged();

signals:
    void stateChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void textDidChange();
    void handleSubmitResult(const SupportTicketModel::Outcome &outcome);
    void setError(const QString &text);
    void render();
    void retranslate();

    TicketFormEnvironment env_;
    SupportTicketModel model_;
    QString errorMessage_;
    bool submitting_ = false;
    bool cutting_ = false;
    PlaceholderTextView *text_;
    QLabel *title_, *error_;
    QPushButton *submit_, *memberArea_;
    QProgressBar *activity_;
    platform::ObserverToken loggedInToken_, accountToken_;
};

// The ticket form of the tab's container.
class SubmitTicketNewViewController : public QWidget {
    Q_OBJECT
public:
    enum class Variant { supportTicket, bugReport };
    explicit SubmitTicketNewViewController(TicketFormEnvironment environment = TicketFormEnvironment::makeDefault(),
                                           QWidget *parent = nullptr);
    ~SubmitTicketNewViewController() override;

    QPointer<SupportViewController1> parentController;
    void setVariant(Variant variant);
    Variant variant() const { return variant_; }
    // Texts the tab hands the form; appearing replaces them with the
    // localised texts of the variant.
    QString strTitle, btnTitle, strSubtitle1, strSubtitle2, strPlaceHolder;

    void applyLocalizedTexts();
    void submitClicked();
    void backButtonClicked();
    bool sendingEnabled() const;
    QString errorText() const;
    PlaceholderTextView *textView() const { return text_; }
    SupportTicketModel &model() { return model_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void textDidChange();
    void setSubmitEnabled(bool enabled);
    void handleSubmitResult(const SupportTicketModel::Outcome &outcome);

    TicketFormEnvironment env_;
    SupportTicketModel model_;
    Variant variant_ = Variant::supportTicket;
    bool cutting_ = false;
    bool sending_ = false;
    QLabel *lblTitle_, *lblSubtitle1_, *lblSubtitle2_, *error_;
    PlaceholderTextView *text_;
    QPushButton *submit_, *back_;
    QProgressBar *activity_;
};

} // namespace vorlan::support

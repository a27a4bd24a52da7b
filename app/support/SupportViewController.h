#pragma once
// The main window's Support tab: three panes switched by their buttons (the
// FAQ page, the ticket pane, live chat) beside a container that shows the
// help hub or the ticket form.
#include "app/support/TicketForms.h"
#include "app/support/WebViews.h"
#include "app/ui/ControllerRegistry.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>
#include <chrono>

class QStackedWidget;
class QLabel;
class QPushButton;

namespace vorlan::ui {
class SupportButton;
}

namespace vorlan::support {

class FaqWebView;
class HostedFaqView;

inline constexpr const char *kSupportStoryboard = "Support1";
inline constexpr const char *kShowFAQ = "ShowFAQ"; // object bool: true FAQ, false ticket

// The hub's blank page for the look in force.
QString blankPageHtml(bool dark);

// The help hub: five entries by tag (0 support ticket, 1 bug report, 2 FAQ,
// 3 support centre, 4 live chat).
class GetHelpViewController : public QWidget {
    Q_OBJECT
public:
    explicit GetHelpViewController(UrlOpener openInBrowser = defaultUrlOpener(), QWidget *parent = nullptr);
    QPointer<class SupportViewController1> parentController;
    void buttonClicked(int tag);
    void loadBlankPage();
    void onWebViewClose();
    QString blankPage() const { return blank_; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    UrlOpener open_;
    QString blank_;
    QWidget *webViewWindow_ = nullptr; // a web view of the web pages module
    QPushButton *btnWebViewClose_ = nullptr;
    struct Entry {
        QPushButton *button;
        const char *titleKey, *subtitleKey;
    };
    QList<Entry> entries_;
};

class SupportViewController1 : public QWidget {
    Q_OBJECT
public:
    explicit SupportViewController1(TicketFormEnvironment ticketEnvironment = TicketFormEnvironment::makeDefault(),
                                    UrlOpener openInBrowser = defaultUrlOpener(), QWidget *parent = nullptr);
    ~SupportViewController1() override;

    // Panes: 0 FAQ, 1 support ticket, 2 live chat.
    void selectPane(int pane);
    int selectedPane() const { return pane_; }
    void showGetHelp();
    void showSupportTicketForm();
    void showReportBugForm();
    void openLiveChat();
    // Another tab was chosen: the next visit starts with a new form.
    void tabMenuChanged();

    GetHelpViewController *getHelpViewController() const { return getHelp_; }
    SubmitTicketNewViewController *submitTicketNewViewController() const { return form_; }
    QWidget *containerChild() const;
    // Made when the FAQ pane is shown (null when the web pages cannot be loaded,
    // and after the pane has been hidden for the release delay): the page in
    // the help pages' program, or else in this process.
    HostedFaqView *hostedFaqView() const;
    FaqWebView *faqWebView() const;
    // Whether the FAQ page is shown by the help pages' own program (default:
    // where the display can embed its window, X11) or in this process.
    static void setPagesOutOfProcess(bool outOfProcess);
    static bool pagesOutOfProcess();
    // How long the FAQ pane stays hidden (another pane, another tab, the window
    // closed) before its web view and profile are released, so the web engine's
    // processes end and its memory comes back; shown again, it is made anew.
    // Default 30 s.
    static void setWebViewReleaseDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds webViewReleaseDelay();
    SupportTicketViewController *ticketPane() const { return ticketPane_; }

protected:
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void embed(QWidget *controller);
    void showForm(SubmitTicketNewViewController::Variant variant);
    void retranslate();

    TicketFormEnvironment ticketEnv_;
    UrlOpener open_;
    int pane_ = -1;
    QStackedWidget *panes_ = nullptr;
    QWidget *containerView_ = nullptr;
    QPointer<GetHelpViewController> getHelp_;
    QPointer<SubmitTicketNewViewController> form_;
    class FaqPane *faqPane_ = nullptr;
    SupportTicketViewController *ticketPane_ = nullptr;
    ui::SupportButton *buttons_[3] = {};
    QLabel *chatText_ = nullptr;
    QPushButton *chatNow_ = nullptr;
    platform::ObserverToken showFaqToken_;
};

// Registers ("Main", "supportScreen") for the main window's Support tab and
// ("Support1", "GetHelpViewController" / "SubmitTicketNewViewController"),
// the value transformer, and ("Main", "TroubleshootViewController").
void registerSupportScreens(ui::ControllerRegistry &registry);

} // namespace vorlan::support

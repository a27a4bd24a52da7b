// The pre-connect gate: its decision and the dialog it shows per account
// status, and the menu/back actions.
#include "app/ui/PreConnectGate.h"
#include "app/shell/MainTab.h"
#include "app/ui/tests/AlertFixture.h"

namespace vorlan::ui::testing {
namespace {

using Status = foundation::User::Status;

// Each row puts raw account values into the defaults and asks canConnect() with a recording
// presenter, so the stored text, the decision and the dialog are tested together. A missing name
// is judged before the status: the third row is expired, yet its dialog is
// showSubscriptionRequired.
TEST_F(AlertTest, GateDecidesAndTellsWhyPerStatus) {
    struct Case {
        std::optional<QString> username;
        std::optional<QString> storedStatus; // raw text; none: absent
        bool allowed;
        QString dialog;
    } cases[] = {
        {std::nullopt, "active", false, "showSubscriptionRequired"},
        {QString(""), "active", false, "showSubscriptionRequired"}, // empty counts as absent
        {QString(""), "expired", false, "showSubscriptionRequired"},
        {QString("vpn1"), "active", true, ""},
        {QString("vpn1"), "expired", false, "showAccountExpired"},
        {QString("vpn1"), "disabled", false, "showAccountDisabled"},
        {QString("vpn1"), std::nullopt, false, "showAccountNotActive"}, // Unknown
        {QString("vpn1"), "inactive", false, "showAccountNotActive"},
        {QString("vpn1"), "in-active", false, "showAccountNotActive"},
        {QString("vpn1"), "unpaid", false, "showAccountNotActive"},
        {QString("vpn1"), "paid", false, "showAccountNotActive"},
        {QString("vpn1"), "Active", false, "showAccountNotActive"}, // not a raw text: Unknown
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storedStatus.value_or("<absent>").toStdString() + " / " +
                     c.username.value_or("<none>").toStdString());
        // Stores and recorded requests outlive a row. Without both resets an unwritten key would
        // keep the previous row's value and the dialog count would add up.
        resetStores();
        presenter->requests.clear();
        auto user = makeUser();
        // The user already exists when these keys are written, so it has to read the defaults when
        // asked. nullopt leaves the key unwritten, while "" writes an empty text.
        if (c.username) defaults->setObject(foundation::UserKeys::kVpnUsername, *c.username);
        if (c.storedStatus) defaults->setObject(foundation::UserKeys::kStatus, *c.storedStatus);
        Alert a = alert();
        EXPECT_EQ(BaseViewController::canConnect(*user, &a), c.allowed);
        // Exactly one dialog per refusal, none for an allowed connect.
        ASSERT_EQ(presenter->requests.size(), c.allowed ? 0u : 1u);
        if (!c.allowed) EXPECT_EQ(lastRequest().identifier, c.dialog);
        // An absent status compares unequal to the text, so false is expected there. Expiry
        // ignores the name: the third row counts as expired although it has none.
        EXPECT_EQ(BaseViewController::isAccountExpired(*user), c.storedStatus == QString("expired"));
    }
}

TEST(PreConnectDecision, TableOverStatuses) {
    const std::optional<QString> name = QString("vpn1");
    EXPECT_EQ(preConnectDecision(name, Status::Active), GateDecision::Allow);
    EXPECT_EQ(preConnectDecision(name, Status::Expired), GateDecision::AccountExpired);
    EXPECT_EQ(preConnectDecision(name, Status::Disabled), GateDecision::AccountDisabled);
    // Paid does not open the gate by itself; of the statuses tested here, Active alone does.
    for (Status s : {Status::Inactive, Status::In_active, Status::Unknown, Status::Unpaid, Status::Paid})
        EXPECT_EQ(preConnectDecision(name, s), GateDecision::AccountNotActive);
    EXPECT_EQ(preConnectDecision(std::nullopt, Status::Active), GateDecision::SubscriptionRequired);
}

TEST(BaseViewControllerActions, MenuAndBackPostOneShowControllerEach) {
    // Filled by reference from the observer, so it is declared before the token and outlives it.
    QList<int> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "AppShowController", [&](const platform::Notification &n) {
            if (const int *tab = n.objectAs<int>()) posted << *tab;
        });
    BaseViewController::showMenu();
    BaseViewController::back();
    EXPECT_EQ(posted, (QList<int>{static_cast<int>(shell::MainTab::Tabs),
                                  static_cast<int>(shell::MainTab::Dashboard)}));

    // The shell replaces the poster with its own tab type.
    QList<int> viaPoster;
    // With a poster set, the tab number goes to it instead of the notification: viaPoster gets 8
    // and posted stays at two entries.
    BaseViewController::setShowControllerPoster([&](int tab) { viaPoster << tab; });
    BaseViewController::showMenu();
    // The poster is static state holding a reference to a local list, so it is cleared before the
    // test ends.
    BaseViewController::setShowControllerPoster({});
    EXPECT_EQ(viaPoster, QList<int>{8});
    EXPECT_EQ(posted.size(), 2);
}

} // namespace
} // namespace vorlan::ui::testing

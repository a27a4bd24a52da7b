// The sidebar's add-on flags, worked out from the stored user through the
// tabs model, and recomputed on appearance and password-manager changes.
#include "app/shell/TabsModel.h"
#include "app/foundation/NotificationNames.h"
#include "app/shell/TabsSidebar.h"
#include "app/shell/tests/ShellFixture.h"

#include <QJsonDocument>
#include <QSignalSpy>

namespace vorlan::shell {
namespace {

using test_support::ShellTest;

// Stores a password-manager setting, an account kind and a list of add-ons, and checks the two
// flags worked out from them, first on the model, row by row, then on the sidebar widget. Add-ons
// are stored as compact JSON, and a null slug leaves that key out. The hide flag is false only
// while the password manager is on. The lock opens when some slug contains "vorlanvpn", unless the
// account is stored as not B2C.
QByteArray addon(const char *slug) {
    QJsonObject object{{"title", "Add-on"}, {"expiry", "2030-01-01"}, {"status", "active"}};
    if (slug) object.insert("slug", QString::fromLatin1(slug));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class TabsModelTest : public ShellTest {
protected:
    std::unique_ptr<TabsModel> model() { return std::make_unique<TabsModel>(user, nullptr, preference); }
};

TEST_F(TabsModelTest, AddonFlags) {
    // An empty optional leaves the value unstored, which is not the same as false: with the add-on
    // present, an unset isB2C unlocks and a false one stays locked.
    struct Case {
        const char *name;
        std::optional<bool> passwordManager;
        std::optional<bool> isB2C;
        std::optional<QVariantList> addons;
        bool hide, locked;
    };
    // The title is a number where text belongs. The row using it also has a matching add-on
    // further on, so one bad entry must not end the search.
    const QByteArray undecodable = QByteArrayLiteral("{\"title\": 7}");
    const Case cases[] = {
        {"nothing stored", {}, {}, {}, true, true},
        {"password manager on", true, {}, {}, false, true},
        {"password manager off", false, {}, {}, true, true},
        {"consumer with the add-on", {}, {}, QVariantList{addon("vorlanvpn")}, true, false},
        {"slug contains the text", {}, true, QVariantList{addon("pro-vorlanvpn-yearly")}, true, false},
        {"business account", {}, false, QVariantList{addon("vorlanvpn")}, true, true},
        {"other add-ons only", {}, {}, QVariantList{addon("dedicated-ip"), addon(nullptr)}, true, true},
        {"match is case-sensitive", {}, {}, QVariantList{addon("VORLANVPN")}, true, true},
        {"bad entry skipped",
         true,
         {},
         QVariantList{undecodable, addon("x"), addon("vorlanvpn")},
         false,
         false},
        {"empty list", {}, {}, QVariantList{}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new store, made the standard one before rebuild(). Otherwise the
        // password manager switched on in "bad entry skipped" would carry over and make the hide
        // flag false in "empty list".
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        rebuild();
        if (c.passwordManager) user->setPasswordManager(*c.passwordManager);
        if (c.isB2C)
            defaults->setBool(foundation::PreservedPreferences::userKey(QStringLiteral("isB2C")), *c.isB2C);
        if (c.addons) defaults->setArray(QString::fromLatin1(foundation::UserKeys::kActiveAddons), *c.addons);
        const auto tabsModel = model();
        EXPECT_EQ(tabsModel->hideVORLANVPNAddon(), c.hide);
        EXPECT_EQ(tabsModel->isVORLANVPNLocked(), c.locked);
    }
}

TEST_F(TabsModelTest, SidebarFlagsStartTrueAndFollowTheStore) {
    // These values work out to false for both flags, so the true seen before the first appearance
    // cannot come from the store.
    user->setPasswordManager(true);
    defaults->setArray(QString::fromLatin1(foundation::UserKeys::kActiveAddons),
                       QVariantList{addon("vorlanvpn")});
    TabsViewController sidebar(model());
    // Until the first appearance the flags keep their initial values.
    EXPECT_TRUE(sidebar.hideVORLANVPNAddon());
    EXPECT_TRUE(sidebar.isVORLANVPNLocked());

    // Connected before show(), so that the signal from the first appearance is counted.
    QSignalSpy changed(&sidebar, &TabsViewController::addonFlagsChanged);
    sidebar.show();
    EXPECT_FALSE(sidebar.property("hideVORLANVPNAddon").toBool());
    EXPECT_FALSE(sidebar.property("isVORLANVPNLocked").toBool());
    // Both flags changed, yet one signal covers them.
    EXPECT_EQ(changed.count(), 1);

    user->setPasswordManager(false);
    EXPECT_FALSE(sidebar.hideVORLANVPNAddon()); // read only on the notification
    // No event loop runs between this post and the checks, so the sidebar has to recompute within
    // the call.
    platform::NotificationCenter::defaultCenter().post(
        QString::fromLatin1(foundation::notifications::kPasswordManagerUpdate));
    EXPECT_TRUE(sidebar.hideVORLANVPNAddon());
    // The stored add-ons are untouched, so only the hide flag turns back.
    EXPECT_FALSE(sidebar.isVORLANVPNLocked());
    EXPECT_EQ(changed.count(), 2);
}

} // namespace
} // namespace vorlan::shell

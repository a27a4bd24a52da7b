// Refer a friend and the other-devices screen against the API's HTTPS
// stand-in on loopback (real client, real TLS checks), the banner's state
// rules, and screenshots of both screens in both looks and languages.
#include "app/api/ApiEnvironment.h"
#include "app/api/ApiSettings.h"
#include "app/api/AppManager.h"
#include "app/api/Networking.h"
#include "app/engagement/ReferAFriend.h"
#include "app/engagement/SetupDevices.h"
#include "app/foundation/i18n/LanguageManager.h"
#include "app/ui/Palette.h"
#include "app/vpn/KyrelTypes.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "testing/TestSupport.h"
#include "testing/apiserver/LocalApi.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <thread>

namespace vorlan::engagement {
namespace {

using vorlan::testing::spinUntil;

// A null link still becomes a JSON string, so referral(QString()) sends the key with an empty
// text. That is a different case from a body with no referral_link at all.
QJsonObject referral(const QString &link, int available = 3, int sent = 2) {
    return QJsonObject{{"invites_available", available}, {"invites_sent", sent}, {"referral_link", link}};
}

// Returns a PNG of one flat colour as base64. PNG is lossless, so reading pixel (0, 0) of a
// decoded icon is enough to tell which of two images was used.
QString pngBase64(QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into bytes without owning it, so bytes has to be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Gives a test fresh in-memory defaults and keychain plus a running local API, and records what
// the screens do to the outside (events, opened links, copied texts, tabs). gtest builds a new
// fixture object per test, so the recorders start empty. The stores, API settings and palette are
// process-wide, which is why SetUp replaces them and TearDown puts them back.
class EngagementTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = platform::UserDefaults::inMemory();
        platform::UserDefaults::setStandard(defaults);
        platform::KeychainBackend::setShared(platform::KeychainBackend::inMemory());
        api::AppManager::shared().resetForTesting();
        // A fatal failure here makes gtest skip the test body, so no test runs against a server
        // that did not start. TearDown still runs.
        ASSERT_TRUE(local.start());
        local.makeCurrent();
        networking = &local.networking();
        vorlan::testing::storeAcceptedSession(*defaults);
        // This id ends up as the last segment of the referral request's path, checked below as
        // /VORLAN/refer-a-friend/77.
        defaults->setInteger("UserPreferences.clientId", 77);
    }
    // Undoes the process-wide changes. The look is included because some tests leave the palette
    // dark, and the next test would inherit it.
    void TearDown() override {
        ui::Palette::shared().setAppearance(ui::Appearance::Light);
        api::ApiEnvironment::setCurrent(api::ApiEnvironment::defaults());
        api::ApiSettings::setCurrent(api::ApiSettings::builtIn());
        api::AppManager::shared().resetForTesting();
        platform::KeychainBackend::setShared(nullptr);
        platform::UserDefaults::setStandard(nullptr);
    }

    // Builds the screens' outside world from recorders and a real network call. Several closures
    // capture the fixture, so a screen made with it must be gone before the fixture is. Calls may
    // be repeated: the environments share the same recorders.
    EngagementEnvironment environment() {
        EngagementEnvironment env;
        env.defaults = defaults;
        env.track = [this](analytics::AnalyticsEvent event, const QVariantMap &p) { tracked.emplace_back(event, p); };
        // The pointer is copied when environment() runs, so this must be called after SetUp has
        // filled networking. Earlier, the closure would dereference null.
        api::Networking *net = networking;
        env.requestReferral = [net](const api::ParameterChanges &parameters,
                                    std::function<void(Result<ReferAFriendResponseModel>)> completion) {
            api::sendRequest<ReferAFriendResponseModel>(*net, api::RequestMember::ReferAFriend, parameters,
                                                        std::move(completion));
        };
        // The address is recorded before the answer is given, so a refused attempt also counts in
        // opened.
        env.openURL = [this](const QUrl &url) {
            opened << url;
            return openSucceeds;
        };
        env.copyText = [this](const QString &text) { copied << text; };
        env.homePage = QUrl(QStringLiteral("https://www.vorlan.example"));
        env.accountPage = QUrl(QStringLiteral("https://www.vorlan.example/#account"));
        env.downloadsPage = QUrl(QStringLiteral("https://www.vorlan.example/#downloads"));
        env.appendAppParameters = [](QUrl url) {
            QUrlQuery q(url);
            q.addQueryItem(QStringLiteral("app"), QStringLiteral("1"));
            url.setQuery(q);
            return url;
        };
        env.showTab = [this](int tab) { tabs << tab; };
        return env;
    }

    // Wraps environment(), so links opened from a device row land in the same opened list as those
    // of the referral screen.
    DevicesEnvironment devicesEnvironment() {
        DevicesEnvironment env;
        env.engagement = environment();
        api::Networking *net = networking;
        env.requestDevices = [net](std::function<void(Result<SetupDevicesReply>)> completion) {
            requestDeviceList(*net, std::move(completion));
        };
        // Asks the palette at the time of the call instead of storing the look, so a row that
        // already exists can follow a later change.
        env.isDark = [] { return ui::Palette::shared().isDark(); };
        return env;
    }

    int count(analytics::AnalyticsEvent event) const {
        int n = 0;
        for (const auto &[e, p] : tracked)
            n += e == event;
        return n;
    }

    // The dark look adds a suffix and the light one does not, for example engagement-refer-pl.png
    // and engagement-refer-pl-dark.png. The language is not added here: callers put it into name,
    // otherwise one language would overwrite the other.
    void save(QWidget &widget, const QString &name) {
        const QString folder = vorlan::testing::buildDir() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        const QString look = ui::Palette::shared().isDark() ? QStringLiteral("-dark") : QString();
        // Lets pending layout and paint events run first, so the grab shows the settled widget.
        QApplication::processEvents();
        EXPECT_TRUE(widget.grab().save(folder + QStringLiteral("/engagement-") + name + look + QStringLiteral(".png")));
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    vorlan::testing::LocalApi local;
    // Bound to a part of local, so local must stay declared above it: members are initialised in
    // declaration order.
    vorlan::testing::ApiTestServer &server = local.server();
    // Borrowed from local and null until SetUp has run.
    api::Networking *networking = nullptr;
    // Kept in the order of the calls, so back() is the latest event with its parameters.
    std::vector<std::pair<analytics::AnalyticsEvent, QVariantMap>> tracked;
    QList<QUrl> opened;
    QStringList copied;
    QList<int> tabs;
    // What openURL answers. Setting it to false plays a system that has no handler for the link.
    bool openSucceeds = true;
};

TEST_F(EngagementTest, ReferralRepliesFillOrFailTheScreen) {
    struct Case {
        const char *name;
        int code;
        QJsonValue body;
        bool ok;
    };
    // Two of the three failures arrive with code 200: a body lacking the link and a null body.
    // They show that a good code alone is not enough, since the reply must also decode.
    const Case cases[] = {
        {"success", 200, referral("https://vorlan.example/r/abc"), true},
        {"server refusal", 500, QJsonObject{}, false},
        {"body without the link", 200, QJsonObject{{"invites_available", 1}, {"invites_sent", 0}}, false},
        {"no body", 200, QJsonValue(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture lives across all rows of the table, so events and requests are cleared here.
        // The checks for exactly one request and one failure event depend on it.
        tracked.clear();
        server.clearRequests();
        server.setEnvelopeReply("ReferAFriend", c.code, c.code == 200 ? "OK" : "Referral service unavailable", c.body);
        foundation::User(defaults).setVpnUsername(std::nullopt);
        ReferFriendViewController screen(environment());
        screen.viewWillAppear();
        // The wait is for the end of the request, not for a link or an error, so the same line
        // serves both outcomes.
        ASSERT_TRUE(spinUntil([&] { return screen.pendingRequests() == 0; }, std::chrono::seconds(15)));
        const auto requests = server.requests();
        // Fatal on purpose, because the next lines index requests[0].
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/VORLAN/refer-a-friend/77");
        // Absent user name and uuid go out as empty texts.
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(requests[0].body)).object();
        // A missing key would read as an undefined value, which does not equal an empty string.
        // The comparison therefore proves that the key itself is sent.
        EXPECT_EQ(body.value("username"), QJsonValue(QString()));
        EXPECT_EQ(body.value("uuid"), QJsonValue(QString()));
        if (c.ok) {
            EXPECT_EQ(screen.referralLink(), QStringLiteral("https://vorlan.example/r/abc"));
            EXPECT_FALSE(screen.errorMessage().has_value());
            EXPECT_EQ(defaults->stringForKey("UserPreferences.referralLink").value_or(QString()),
                      QString()); // no VPN user: the link is kept under the user's key only
            EXPECT_EQ(count(analytics::AnalyticsEvent::FailReferAFriendInvite), 0);
        } else {
            EXPECT_FALSE(screen.referralLink().has_value());
            ASSERT_TRUE(screen.errorMessage().has_value());
            EXPECT_FALSE(screen.errorMessage()->isEmpty());
            ASSERT_EQ(count(analytics::AnalyticsEvent::FailReferAFriendInvite), 1);
            // A refusal carries the server's own code and message into the event, so both are
            // compared. For the rows with code 200 the test checks just that one failure event was
            // recorded.
            if (c.code != 200) {
                EXPECT_EQ(tracked.back().second.value("code").toInt(), c.code);
                EXPECT_EQ(tracked.back().second.value("reason").toString(), "Referral service unavailable");
            }
        }
    }
}

TEST_F(EngagementTest, ASuccessAfterAFailureClearsTheErrorAndStoresTheLinkUnderTheUser) {
    foundation::User(defaults).setVpnUsername(QStringLiteral("alice"));
    foundation::User(defaults).setUuid(QStringLiteral("u-1"));
    // One screen is used for both replies, because the point is that the second showing removes
    // the error left by the first.
    ReferFriendViewController screen(environment());
    server.setEnvelopeReply("ReferAFriend", 503, "Try later", QJsonObject{});
    screen.viewWillAppear();
    ASSERT_TRUE(spinUntil([&] { return screen.pendingRequests() == 0; }, std::chrono::seconds(15)));
    ASSERT_TRUE(screen.errorMessage().has_value());
    server.setEnvelopeReply("ReferAFriend", 200, "OK", referral("https://vorlan.example/r/xyz", 4));
    screen.viewWillAppear();
    ASSERT_TRUE(spinUntil([&] { return screen.pendingRequests() == 0; }, std::chrono::seconds(15)));
    EXPECT_FALSE(screen.errorMessage().has_value());
    EXPECT_EQ(screen.referralLink(), QStringLiteral("https://vorlan.example/r/xyz"));
    // The key is the VPN user name, a dot and referralLink, so alice's link is stored apart from
    // another user's.
    EXPECT_EQ(defaults->stringForKey("alice.referralLink"), QStringLiteral("https://vorlan.example/r/xyz"));
    // back() is the request of the second showing, the one that succeeded.
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(server.requests().back().body)).object();
    EXPECT_EQ(body.value("username"), "alice");
    EXPECT_EQ(body.value("uuid"), "u-1");
}

TEST_F(EngagementTest, AnEarlierShowingsLateReplyNeverOverwritesALaterOne) {
    ReferFriendViewController screen(environment());
    server.setEnvelopeReply("ReferAFriend", 200, "OK", referral("https://vorlan.example/r/old"));
    // The first reply is held back and the second is not, so the replies arrive in the reverse
    // order of the requests.
    server.setReplyDelays("ReferAFriend", {1500, 0});
    screen.viewWillAppear();
    // Waits until the first request has reached the server before the reply is changed. Without
    // this the slow answer might not be the old link, and the test would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }, std::chrono::seconds(10)));
    server.setEnvelopeReply("ReferAFriend", 200, "OK", referral("https://vorlan.example/r/new"));
    screen.viewWillAppear();
    // Waiting for the new link instead would end too early: it can be there before the old reply
    // lands. With nothing pending, the late reply has had its chance to overwrite.
    ASSERT_TRUE(spinUntil([&] { return screen.pendingRequests() == 0; }, std::chrono::seconds(15)));
    EXPECT_EQ(screen.referralLink(), QStringLiteral("https://vorlan.example/r/new"));
}

TEST_F(EngagementTest, CopyEmailAndShareWithAndWithoutALink) {
    QWidget window;
    window.resize(700, 500);
    // The window owns the screen and deletes it at the end of the test, while the fixture's
    // recorders still exist.
    auto *screen = new ReferFriendViewController(environment(), &window);
    // Before any reply: the home page stands in (copy with "/", the mail without).
    screen->copyLinkAction();
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.last(), "https://www.vorlan.example/");
    screen->inviteViaEmail();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last().scheme(), "mailto");
    // The mail's subject and body are query items of the mailto address. They are read fully
    // decoded so they can be compared with plain text.
    const QUrlQuery mail(opened.last());
    EXPECT_EQ(mail.queryItemValue("subject", QUrl::FullyDecoded), invitationSubject());
    EXPECT_TRUE(mail.queryItemValue("body", QUrl::FullyDecoded).endsWith("Check it out! https://www.vorlan.example"));
    // Share always counts the click; without a link nothing opens.
    screen->shareAppButtonClicked();
    EXPECT_EQ(count(analytics::AnalyticsEvent::ClickReferAFriend), 1);
    EXPECT_EQ(opened.size(), 1);

    // An empty link from the server is treated as no link: never "copied" as nothing.
    server.setEnvelopeReply("ReferAFriend", 200, "OK", referral(QString()));
    screen->viewWillAppear();
    ASSERT_TRUE(spinUntil([&] { return screen->pendingRequests() == 0; }, std::chrono::seconds(15)));
    screen->copyLinkAction();
    EXPECT_EQ(copied.last(), "https://www.vorlan.example/");
    screen->shareAppButtonClicked();
    EXPECT_EQ(opened.size(), 1);

    // The + and & test the escaping in the mail address. Left raw, the & would start a new query
    // item and the body would end at a+b, so finding the whole link in the body shows it was
    // encoded.
    server.setEnvelopeReply("ReferAFriend", 200, "OK", referral("https://vorlan.example/r/a+b&c"));
    screen->viewWillAppear();
    ASSERT_TRUE(spinUntil([&] { return screen->pendingRequests() == 0; }, std::chrono::seconds(15)));
    screen->copyLinkAction();
    EXPECT_EQ(copied.last(), "https://vorlan.example/r/a+b&c");
    screen->inviteViaEmail();
    EXPECT_TRUE(QUrlQuery(opened.last()).queryItemValue("body", QUrl::FullyDecoded).endsWith("https://vorlan.example/r/a+b&c"));
    screen->shareAppButtonClicked();
    EXPECT_TRUE(QUrlQuery(opened.last()).queryItemValue("body", QUrl::FullyDecoded).contains("https://vorlan.example/r/a+b&c"));
    // Three clicks so far: before any reply, with the empty link and with the real one. The click
    // is counted even when nothing opens.
    EXPECT_EQ(count(analytics::AnalyticsEvent::ClickReferAFriend), 3);
    // No mail handler: sharing falls back to the clipboard, and the e-mail button says so.
    openSucceeds = false;
    // Emptied so that the comparison below proves exactly one copy, made by the share button and
    // not left from earlier steps.
    copied.clear();
    screen->shareAppButtonClicked();
    EXPECT_EQ(copied, QStringList{"https://vorlan.example/r/a+b&c"});
    screen->inviteViaEmail();
    EXPECT_TRUE(screen->errorMessage().has_value());

    screen->learnFromHere();
    // The parameter goes before the fragment. openSucceeds is still false here, yet the address is
    // recorded because the attempt itself is stored.
    EXPECT_EQ(opened.last().toString(), "https://www.vorlan.example/?app=1#account");
    screen->backAction();
    EXPECT_EQ(tabs, QList<int>{0});
}

TEST_F(EngagementTest, TheBannerFollowsTheLastStateOrDetailNotification) {
    using S = vpn::KyrelConnectionState;
    ReferAFriendMessageController banner(environment());
    auto &center = platform::NotificationCenter::defaultCenter();
    // Posts a state the way the banner expects it: a whole ConnectionInfo inside std::any. The
    // type matters, since any_cast gives back a value only for the exact type stored.
    auto state = [&](S s) {
        vpn::ConnectionInfo info;
        info.state = s;
        center.post(QStringLiteral("KyrelVPNStateNotification"), std::any(info));
    };
    struct Step {
        std::function<void()> post;
        bool hidden;
    };
    // The steps share one banner, so their order is part of the test and each expectation builds
    // on the posts before it. The last notification wins: after Connecting has hidden the banner,
    // a closed detail view shows it again although the state is still Connecting. The text "yes"
    // is not a bool and leaves the banner hidden, as the step before it did.
    const Step steps[] = {
        {[&] { state(S::Connecting); }, true},
        {[&] { state(S::Redialing); }, true},
        {[&] { state(S::Connected); }, false},
        {[&] { state(S::Paused); }, false},
        {[&] { center.post(QStringLiteral("ConnectionDetailOpen"), std::any(true)); }, true},
        {[&] { center.post(QStringLiteral("ConnectionDetailOpen"), std::any(QStringLiteral("yes"))); }, true},
        {[&] { state(S::Disconnected); }, false},
        {[&] { state(S::Connecting); }, true},
        {[&] { center.post(QStringLiteral("ConnectionDetailOpen"), std::any(false)); }, false},
        {[&] { state(S::UnableToConnect); }, false},
    };
    int index = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(index++);
        step.post();
        EXPECT_EQ(banner.bannerHidden(), step.hidden);
    }
    // From the SDK's thread the change lands on the GUI thread.
    std::thread([&] { state(S::Connecting); }).join();
    // The post is finished once join() returns, yet the banner is still visible from the
    // UnableToConnect step. The change waits for the GUI thread's event loop, which gets to run
    // during the wait below.
    EXPECT_FALSE(banner.bannerHidden());
    ASSERT_TRUE(spinUntil([&] { return banner.bannerHidden(); }));

    banner.messageClicked();
    EXPECT_EQ(tabs, QList<int>{5});
    ASSERT_EQ(count(analytics::AnalyticsEvent::ClickNotification), 1);
    const QVariantMap p = tracked.back().second;
    EXPECT_EQ(p.value("cta_primary_destination"), "refer-a-friend");
    EXPECT_TRUE(p.contains("category"));
    // The event reports the very text the banner shows, so the two cannot drift apart unnoticed.
    EXPECT_EQ(p.value("body").toString(), banner.message());
}

TEST_F(EngagementTest, DeviceListDecodingLinksAndIcons) {
    const QString light = pngBase64(Qt::white), dark = pngBase64(Qt::black);
    // Builds a complete entry. insert() replaces a key that is already there, so extra can
    // override a field as well as add one.
    auto device = [&](const QJsonObject &extra = {}) {
        QJsonObject o{{"url", "https://vorlan.example/win"}, {"title", "Windows"}, {"dark_x2", dark}, {"light_x2", light}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    // Decoding ignores unknown keys but is strict about the known ones: a single entry without
    // dark_x2 fails the whole list, and so does a body without setup_devices.
    EXPECT_TRUE(SetupDevicesReply::decode(QJsonObject{{"setup_devices", QJsonArray{device({{"extra", 1}})}}}).ok());
    QJsonObject noDark = device();
    noDark.remove("dark_x2");
    EXPECT_FALSE(SetupDevicesReply::decode(QJsonObject{{"setup_devices", QJsonArray{device(), noDark}}}).ok());
    EXPECT_FALSE(SetupDevicesReply::decode(QJsonObject{}).ok());

    // The whole text has to be one web link. A space at either end, words in front, or a second
    // address inside the text gives no link at all; nothing is trimmed or picked out.
    const struct {
        const char *text;
        bool opens;
    } links[] = {
        {"https://vorlan.example/win", true},
        {" https://vorlan.example/win", false},
        {"https://vorlan.example/win ", false},
        {"https://a.example https://b.example", false},
        {"https://a.example/https://b.example", false},
        {"see https://a.example", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto &l : links)
        EXPECT_EQ(singleLink(QString::fromUtf8(l.text)).has_value(), l.opens) << l.text;

    EXPECT_FALSE(deviceIcon(light).isNull());
    // A line break inside the text must make it invalid. Qt's default base64 decoding skips such
    // characters and would still produce the image, so this holds the icon to strict decoding.
    EXPECT_TRUE(deviceIcon(light.left(20) + "\n" + light.mid(20)).isNull());
    EXPECT_TRUE(deviceIcon(QStringLiteral("not*base64")).isNull());
    // This one is valid base64, but the decoded bytes are not an image, so the result is null at
    // the second stage.
    EXPECT_TRUE(deviceIcon(QString::fromLatin1(QByteArray("no image").toBase64())).isNull());

    // A row draws the icon of the look shown and opens only an exact link.
    ui::Palette::shared().setAppearance(ui::Appearance::Light);
    // The fields are filled by position: url, title, dark icon, light icon. Swapping the last two
    // would still compile and show the wrong icon in both looks.
    SetupDevice d{"https://vorlan.example/win", "Windows", dark, light};
    SetupDevicesRow row(d, devicesEnvironment());
    EXPECT_EQ(row.iconImage().pixelColor(0, 0), QColor(Qt::white));
    const QColor resting = row.backgroundColor();
    row.setHover(true);
    EXPECT_GT(row.backgroundColor().alphaF(), resting.alphaF()) << "the pointer over it tints its plate";
    row.setHover(false);
    EXPECT_EQ(row.backgroundColor(), resting);
    ui::Palette::shared().setAppearance(ui::Appearance::Dark);
    // The same row object answers with the other icon right after the palette changes; it is not
    // rebuilt.
    EXPECT_EQ(row.iconImage().pixelColor(0, 0), QColor(Qt::black));
    EXPECT_NE(row.backgroundColor(), resting) << "the plate follows the look";
    row.openURLClicked();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last().toString(), "https://vorlan.example/win?app=1");
    SetupDevicesRow two(SetupDevice{"https://a.example https://b.example", "x", dark, light}, devicesEnvironment());
    two.openURLClicked();
    // The count stays at the one link opened by the first row, so a text with two addresses opens
    // neither of them.
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(EngagementTest, PlatformEntriesAndTheServersDeviceList) {
    SetupDevicesController screen(devicesEnvironment());
    // Five tags lead to three opened links, so the ones outside the known range are ignored
    // without harm. The address has no app=1, unlike the links opened from a device row.
    for (int tag : {-1, 0, 3, 5, 6}) screen.openUrl(tag);
    ASSERT_EQ(opened.size(), 3);
    for (const QUrl &url : opened) EXPECT_EQ(url.toString(), "https://www.vorlan.example/#downloads");

    server.setEnvelopeReply("OtherDevices", 500, "Devices unavailable", QJsonObject{});
    screen.reload();
    // Loading has to be true as soon as reload() returns. Otherwise the wait below could end at
    // once, before the reply.
    EXPECT_TRUE(screen.loading());
    ASSERT_TRUE(spinUntil([&] { return !screen.loading(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(screen.errorMessage().has_value());
    EXPECT_TRUE(screen.errorMessage()->contains("Devices unavailable"));
    const QString icon = pngBase64(Qt::red);
    server.setEnvelopeReply(
        "OtherDevices", 200, "OK",
        QJsonObject{{"setup_devices", QJsonArray{QJsonObject{{"url", "https://vorlan.example/win"}, {"title", "Windows"},
                                                              {"dark_x2", icon}, {"light_x2", icon}},
                                                  QJsonObject{{"url", "https://vorlan.example/tv"}, {"title", "Android TV"},
                                                              {"dark_x2", icon}, {"light_x2", icon}}}}});
    // Reloads the screen that has just failed, so the checks also cover that a success removes the
    // old error.
    screen.reload();
    ASSERT_TRUE(spinUntil([&] { return !screen.loading(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(screen.errorMessage().has_value());
    ASSERT_TRUE(screen.content().has_value());
    EXPECT_EQ(screen.content()->size(), 2);
    // findChildren searches the whole widget tree, so this counts the rows actually built, next to
    // the decoded entries counted above.
    EXPECT_EQ(screen.findChildren<SetupDevicesRow *>().size(), 2);
    EXPECT_EQ(server.requests().back().path, "/VORLAN/device/setupotherdevices/v3");
}

// Two languages, two looks and two screens give eight images. The checks are limited to the data
// having arrived and the files having been written; the look itself is for a person to judge.
TEST_F(EngagementTest, Screenshots) {
    const QString icon = pngBase64(QColor(0x6a, 0x3f, 0xd0));
    server.setEnvelopeReply("ReferAFriend", 200, "OK", referral("https://vorlan.example/r/alice-7Q2"));
    server.setEnvelopeReply(
        "OtherDevices", 200, "OK",
        QJsonObject{{"setup_devices", QJsonArray{QJsonObject{{"url", "https://vorlan.example/tv"}, {"title", "Android TV"},
                                                              {"dark_x2", icon}, {"light_x2", icon}}}}});
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("pl")}) {
        // Applied before the widgets are built, so their texts are created in this language from
        // the start.
        i18n::LanguageManager::shared().apply(language);
        for (const auto look : {ui::Appearance::Light, ui::Appearance::Dark}) {
            ui::Palette::shared().setAppearance(look);
            // A new window per pass, destroyed with its banner and screen at the end of the pass,
            // so no widget carries over a language or look.
            QWidget window;
            window.resize(760, 560);
            auto *layout = new QVBoxLayout(&window);
            auto *banner = new ReferAFriendMessageController(environment(), &window);
            auto *screen = new ReferFriendViewController(environment(), &window);
            layout->addWidget(banner);
            layout->addWidget(screen, 1);
            window.show();
            // Nothing here calls viewWillAppear: showing the window starts the request. The link
            // is part of the condition because the pending count is also zero before the request
            // has gone out.
            ASSERT_TRUE(spinUntil([&] { return screen->pendingRequests() == 0 && screen->referralLink(); },
                                  std::chrono::seconds(15)));
            save(window, "refer-" + language);

            SetupDevicesController devices(devicesEnvironment());
            devices.resize(760, 560);
            devices.show();
            ASSERT_TRUE(spinUntil([&] { return devices.content().has_value(); }, std::chrono::seconds(15)));
            save(devices, "devices-" + language);
        }
    }
    // The language is process-wide and TearDown does not reset it, so English is put back here for
    // the tests that follow.
    i18n::LanguageManager::shared().apply(QStringLiteral("en"));
}

} // namespace
} // namespace vorlan::engagement

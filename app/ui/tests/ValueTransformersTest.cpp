// Each named value transformer's outputs, looked up by name as bindings do.
#include "app/ui/ValueTransformers.h"
#include "app/foundation/i18n/PrivateBundle.h"
#include "app/inventory/model/Server.h"
#include "app/vpn/KyrelConnectionState.h"

#include <QObject>
#include <QVariantList>
#include <gtest/gtest.h>
#include <limits>

namespace vorlan::ui {
namespace {

using inventory::Server;
using inventory::ServerType;
using vpn::KyrelConnectionState;

// Images stand in as their asset names; "Missing*" assets do not exist.
QVariant fakeImages(const QString &name) {
    // An invalid variant stands for an asset that cannot be found. NotificationBilling is among
    // them so that the fallback icon can be tested with a real category.
    if (name.startsWith("Missing") || name == "NotificationBilling") return {};
    return QStringLiteral("image:") + name;
}

class ValueTransformersTest : public ::testing::Test {
protected:
    // The transformers go into the shared registry, from which apply() takes them by name;
    // registering before each test binds them to the fake images.
    void SetUp() override { registerValueTransformers(fakeImages); }
    static QVariant apply(const char *name, const QVariant &input) {
        auto transformer = ValueTransformerRegistry::shared().valueTransformer(QString::fromLatin1(name));
        // A non-fatal check, because the fatal kind cannot be used in a function that returns a
        // value. A missing transformer therefore gives an invalid variant instead of reading an
        // empty optional.
        EXPECT_TRUE(transformer.has_value()) << name;
        return transformer ? (*transformer)(input) : QVariant();
    }
    // Latency and address have defaults, so a row names them only when its transformer uses them.
    static QVariant server(ServerType type, const QString &code, const QString &name, qint64 latency = 0,
                           const QString &ip = {}) {
        auto s = Server::make("id", type, code, name);
        s->setLatency(latency);
        s->ip = ip;
        return QVariant::fromValue(s);
    }
};

struct Row {
    const char *transformer;
    QVariant input;
    // An invalid variant equals another invalid one, so "no value" is compared like any other
    // result.
    QVariant expected; // invalid: no value
};

// The text and image transformers take raw numbers, the button title takes the enum value itself,
// and each treats other types as unknown. Unknown input falls back to disconnected for text and
// image but gives no title. Text and image also group states differently: 4 reads
// "vpn.disconnecting" yet shows the Connecting image.
TEST_F(ValueTransformersTest, StateTransformers) {
    const QVariant none;
    const std::vector<Row> rows{
        {"VpnStateTextTransformer", 0, "vpn.connected"},
        {"VpnStateTextTransformer", 6, "vpn.connected"},
        {"VpnStateTextTransformer", 1, "vpn.connecting"},
        {"VpnStateTextTransformer", 2, "vpn.connecting"},
        {"VpnStateTextTransformer", 3, "vpn.disconnected"},
        {"VpnStateTextTransformer", 4, "vpn.disconnecting"},
        {"VpnStateTextTransformer", 5, "vpn.disconnected"},
        {"VpnStateTextTransformer", 7, "vpn.disconnected"},
        {"VpnStateTextTransformer", 8, "vpn.disconnected"},
        {"VpnStateTextTransformer", 9, "vpn.disconnected"},
        {"VpnStateTextTransformer", QString("0"), "vpn.disconnected"}, // a text is not a raw value
        {"VpnStateTextTransformer", none, "vpn.disconnected"},
        {"VpnStateImageTransformer", 0, "image:Connected"},
        {"VpnStateImageTransformer", 6, "image:Connected"},
        {"VpnStateImageTransformer", 1, "image:Connecting"},
        {"VpnStateImageTransformer", 2, "image:Connecting"},
        {"VpnStateImageTransformer", 4, "image:Connecting"},
        {"VpnStateImageTransformer", 3, "image:Disconnected"},
        {"VpnStateImageTransformer", 5, "image:Disconnected"},
        {"VpnStateImageTransformer", 8, "image:Disconnected"},
        {"VpnStateImageTransformer", 42, "image:Disconnected"},
        {"VpnStateImageTransformer", none, "image:Disconnected"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Connected),
         "vpn.disconnect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Connecting),
         "vpn.disconnect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Redialing),
         "vpn.disconnect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::UnableToConnect),
         "vpn.disconnect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::UnableToBrowse),
         "vpn.disconnect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Disconnected),
         "vpn.connect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Disconnecting),
         "vpn.connect"},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Pausing), none},
        {"VpnStateButtonTitleTransformer", QVariant::fromValue(KyrelConnectionState::Paused), none},
        {"VpnStateButtonTitleTransformer", 3, none}, // a number is not a state value
        {"VpnStateButtonTitleTransformer", none, none},
    };
    for (const Row &row : rows)
        EXPECT_EQ(apply(row.transformer, row.input), row.expected)
            << row.transformer << " " << row.input.toString().toStdString();
}

TEST_F(ValueTransformersTest, ServerTransformers) {
    const QVariant none;
    const QVariant berlin = server(ServerType::City, "DE", "Berlin", 42);
    const QVariant dip = server(ServerType::DedicatedIp, "US", "My IP", 1, "203.0.113.9");
    // The largest qint64 is not printed as a time but gives "-----", just as 0 does for France; 42
    // gives "42ms".
    const QVariant germany = server(ServerType::Country, "DE", "Germany", std::numeric_limits<qint64>::max());
    // The two name transformers differ in form: a city is "DE - Berlin" in one and "Berlin, DE" in
    // the other, and a dedicated address shows its IP in the first but its name in the second.
    // Input that is not a server gives "-----" for the ping and no value for the names.
    const std::vector<Row> rows{
        {"PingLabelValueTransformer", berlin, "42ms"},
        {"PingLabelValueTransformer", dip, "1ms"},
        {"PingLabelValueTransformer", germany, "-----"},
        {"PingLabelValueTransformer", server(ServerType::Country, "FR", "France", 0), "-----"},
        {"PingLabelValueTransformer", none, "-----"},
        {"PingLabelValueTransformer", QString("Berlin"), "-----"},
        {"ServerNameValueTransformer", berlin, "DE - Berlin"},
        {"ServerNameValueTransformer", dip, "203.0.113.9"},
        {"ServerNameValueTransformer", germany, "Germany"},
        {"ServerNameValueTransformer", server(ServerType::FastestServer, "", "Fastest"), "Fastest"},
        {"ServerNameValueTransformer", none, none},
        {"ConnectingServerNameValueTransformer", berlin, "Berlin, DE"},
        {"ConnectingServerNameValueTransformer", dip, "My IP"},
        {"ConnectingServerNameValueTransformer", germany, "Germany"},
        {"ConnectingServerNameValueTransformer", 5, none},
    };
    // These rows expect "Germany", so they must run before the language is switched below.
    for (const Row &row : rows)
        EXPECT_EQ(apply(row.transformer, row.input), row.expected) << row.transformer;

    // A country in the interface's language (Polish here), from the system's
    // ISO 3166 translations; a city keeps the inventory's name.
    i18n::PrivateBundle::main().attachLanguage(QStringLiteral("pl"));
    // Both name transformers translate the same server object, so the name is chosen when it is
    // shown and not stored with the server.
    EXPECT_EQ(apply("ServerNameValueTransformer", germany), "Niemcy");
    EXPECT_EQ(apply("ConnectingServerNameValueTransformer", germany), "Niemcy");
    EXPECT_EQ(apply("ServerNameValueTransformer", berlin), "DE - Berlin");
    // The fastest or recommended location named after its country is that
    // country; one named otherwise keeps its name.
    EXPECT_EQ(apply("ServerNameValueTransformer", server(ServerType::FastestServer, "de", "Germany")), "Niemcy");
    // The code is DE here too, but "Berlin" is not that country's name, so a matching code alone
    // is not enough. The row above shows that the code's letter case does not matter.
    EXPECT_EQ(apply("ServerNameValueTransformer", server(ServerType::FastestServer, "DE", "Berlin")), "Berlin");
    // The language is shared by the whole process, so English is put back for the tests that
    // follow.
    i18n::PrivateBundle::main().attachLanguage(QStringLiteral("en"));
}

TEST_F(ValueTransformersTest, NotificationTransformers) {
    const QVariant none;
    // An empty list and no value are separate inputs: NotificationNonEmptyTransformer gives true
    // for the first and false for the second.
    const QVariantList empty;
    const QVariantList two{1, 2};
    // By these rows NotificationEmptyTransformer is true for a list with entries and
    // NotificationNonEmptyTransformer for an empty one. Neither is the negation of the other,
    // since anything that is not a list gives false in both. NotificationCloseable matches the
    // exact spelling "persistant"; other texts give false, while input that is not text gives
    // true. NotificationCtaHidden does not trim, so a single space counts as a title and is shown.
    const std::vector<Row> rows{
        {"NotificationIconTransformer", QString("accounts"), "image:NotificationAccounts"},
        {"NotificationIconTransformer", QString("marketing"), "image:NotificationMarketing"},
        {"NotificationIconTransformer", QString("feedback"), "image:NotificationFeedback"},
        {"NotificationIconTransformer", QString("app"), "image:NotificationApp"},
        {"NotificationIconTransformer", QString("on_boarding"), "image:NotificationOnBoarding"},
        {"NotificationIconTransformer", QString("billing"), "image:NotificationDefault"},  // asset missing
        {"NotificationIconTransformer", QString("Accounts"), "image:NotificationDefault"}, // letter case
        {"NotificationIconTransformer", none, "image:NotificationDefault"},
        {"NotificationEmptyTransformer", two, true},
        {"NotificationEmptyTransformer", empty, false},
        {"NotificationEmptyTransformer", none, false},
        {"NotificationEmptyTransformer", QString("ab"), false},
        {"NotificationNonEmptyTransformer", two, false},
        {"NotificationNonEmptyTransformer", empty, true},
        {"NotificationNonEmptyTransformer", none, false},
        {"NotificationCloseable", QString("persistant"), true},
        {"NotificationCloseable", QString("persistent"), false},
        {"NotificationCloseable", QString(""), false},
        {"NotificationCloseable", none, true},
        {"NotificationCloseable", 1, true},
        {"NotificationCtaHidden", QString(""), true},
        {"NotificationCtaHidden", QString(" "), false},
        {"NotificationCtaHidden", QString("Renew"), false},
        {"NotificationCtaHidden", none, true},
    };
    // The billing row passes through two lookups: its own asset is missing, so the default image
    // is asked for next.
    for (const Row &row : rows)
        EXPECT_EQ(apply(row.transformer, row.input), row.expected)
            << row.transformer << " " << row.input.toString().toStdString();

    // With no image at all, the icon transformer yields no value.
    EXPECT_FALSE(
        transformers::notificationIcon(QString("app"), [](const QString &) { return QVariant(); }).isValid());
    // Leaving out the image lookup altogether is allowed too, and gives an invalid variant like a
    // lookup that finds nothing.
    EXPECT_FALSE(transformers::vpnStateImage(0, {}).isValid());
}

} // namespace
} // namespace vorlan::ui

// Device parameters and their merge, web-link parameters, and the masking
// that keeps secrets out of log lines.
#include "app/api/ApiLog.h"
#include "app/api/DeviceParameters.h"
#include "app/api/WebLink.h"
#include "app/api/tests/ApiTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace vorlan::api;

namespace {

class ParametersTest : public vorlan::api::testing::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        write("machine-id", "0123456789abcdef0123456789abcdef\n");
        write("product_name", "ThinkPad X1 Carbon\n");
        setMachineIdPath(dir.filePath("machine-id"));
        setProductNamePath(dir.filePath("product_name"));
    }
    void TearDown() override {
        setMachineIdPath({});
        setProductNamePath({});
        ApiFixture::TearDown();
    }
    void write(const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(ParametersTest, DeviceParametersHoldTheSixKeys) {
    const QJsonObject p = deviceParameters();
    EXPECT_EQ(p.size(), 6);
    EXPECT_EQ(p["device_type"], "mac");
    EXPECT_EQ(p["device_id"], platformUUID());
    EXPECT_EQ(p["app_version"], "2.1.0");
    EXPECT_EQ(p["release_type"], "beta");
    EXPECT_EQ(p["device_model"], "ThinkPad X1 Carbon");
    EXPECT_EQ(p["locale"], "en");
}

TEST_F(ParametersTest, HardwareModelDegradesToEmpty) {
    write("bad", QByteArray("\xff\xfe model", 8));
    EXPECT_EQ(hardwareModel(dir.filePath("bad")), "");
    EXPECT_EQ(hardwareModel(dir.filePath("missing")), "");
    write("nul", QByteArray("Model\0junk", 10));
    EXPECT_EQ(hardwareModel(dir.filePath("nul")), "Model");
}

TEST_F(ParametersTest, MergeByRole) {
    const ParameterChanges changes{{"device_type", QJsonValue("linux")}, {"locale", std::nullopt}, {"n", 5}};
    const QJsonObject gateway = parameters(Host::DialerGateway, changes);
    EXPECT_EQ(gateway["device_type"], "linux");
    EXPECT_FALSE(gateway.contains("locale"));
    EXPECT_EQ(gateway["n"], 5);
    EXPECT_EQ(gateway.size(), 6);
    EXPECT_EQ(parameters(Host::FusionAuth, std::nullopt), deviceParameters());
    EXPECT_TRUE(parameters(Host::S3, std::nullopt).isEmpty());
    EXPECT_EQ(parameters(Host::RemoteConfiguration, changes),
              (QJsonObject{{"device_type", "linux"}, {"n", 5}}));
}

TEST_F(ParametersTest, WebLinksGetSevenItemsAfterTheirOwn) {
    environment.currentThemeName = [] { return QStringLiteral("dark"); };
    applyEnvironment();
    const QUrl out = appendingAppParameters(QUrl("https://vorlan.example/help?a=1&theme=x#top"));
    const auto items = QUrlQuery(out).queryItems(QUrl::FullyDecoded);
    const QList<QPair<QString, QString>> expected{{"a", "1"},
                                                  {"theme", "x"},
                                                  {"version", "2.1.0 (57)"},
                                                  {"platform", "mac"},
                                                  {"utm_medium", "apps"},
                                                  {"utm_source", "mac"},
                                                  {"utm_campaign", "2.1.0 (57)"},
                                                  {"theme", "dark"},
                                                  {"locale", "en"}};
    EXPECT_EQ(items, expected);
    EXPECT_EQ(out.fragment(), "top");
    EXPECT_TRUE(out.toString(QUrl::FullyEncoded).contains("version=2.1.0%20(57)"));
    EXPECT_EQ(QUrlQuery(appendingAppParameters(out)).queryItems().size(), 16);
    environment.currentThemeName = [] { return QStringLiteral("sepia"); };
    applyEnvironment();
    EXPECT_EQ(currentThemeName(), "light");
}

TEST(ApiLogMasking, TokensAndSecretsAreMasked) {
    EXPECT_EQ(maskToken("0123456789"), "****");
    EXPECT_EQ(maskToken("0123456789A"), "012345...789A");
    const QByteArray body =
        R"({"body":{"oem-at":"abcdefghijklmnop","password":"pw","username":"alice",)"
        R"("device_id":"D-1","ip":"203.0.113.9","nested":[{"token":"tttttttttttttttt"}],"keep":"v"}})";
    const QString redacted = QString::fromUtf8(redactJsonSecrets(body));
    for (const char *secret :
         {"abcdefghijklmnop", "\"pw\"", "alice", "D-1", "203.0.113.9", "tttttttttttttttt"})
        EXPECT_FALSE(redacted.contains(secret)) << secret;
    EXPECT_TRUE(redacted.contains("\"keep\":\"v\""));
    EXPECT_EQ(redactJsonSecrets("not json"), "not json");
    const QString url = redactUrl(QUrl("https://h/p?username=alice&device_id=ABCDEF-123456&locale=en"));
    EXPECT_FALSE(url.contains("alice"));
    EXPECT_FALSE(url.contains("ABCDEF-123456"));
    EXPECT_TRUE(url.contains("locale=en"));
}

TEST(ApiLogMasking, OptionalDebugText) {
    EXPECT_EQ(optionalDebugText(R"({"a":"b\c"})"), R"(Optional("{\"a\":\"b\\c\"}"))");
    EXPECT_EQ(optionalDebugText("line\n"), R"(Optional("line\n"))");
    EXPECT_EQ(optionalDebugText(QByteArray("\xff", 1)), "nil");
}

} // namespace

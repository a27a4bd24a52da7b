// Device parameters and their merge, web-link parameters, and the masking
// that keeps secrets out of log lines.
#include "app/api/ApiLog.h"
#include "app/api/DeviceParameters.h"
#include "app/api/ResponseHandling.h"
#include "app/api/WebLink.h"
#include "app/api/tests/ApiTestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

// True when no five characters in a row of `secret` appear in `text`.
bool showsAtMostFourCharactersOf(const QString &text, const QString &secret) {
    for (qsizetype i = 0; i + 5 <= secret.size(); ++i)
        if (text.contains(secret.mid(i, 5))) return false;
    return true;
}

TEST(ApiLogMasking, AtMostFourCharactersOfASecret) {
    const struct {
        const char *token;
        const char *masked;
    } cases[] = {{"", "****"},
                 {"pw", "****"},
                 {"0123456789", "****"},
                 {"0123456789ABCDE", "****"},
                 {"0123456789ABCDEF", "...CDEF"},
                 {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", "...dXJl"}};
    for (const auto &c : cases)
        EXPECT_EQ(maskToken(QString::fromLatin1(c.token)), QString::fromLatin1(c.masked)) << c.token;
}

TEST(ApiLogMasking, EveryKindOfBodyIsMasked) {
    const QString access = QStringLiteral("A1b2C3d4E5f6G7h8I9j0");
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJlc2lnbg");
    const QString password = QStringLiteral("correct horse battery");
    const struct {
        const char *name;
        QString body;
        QStringList secrets;
    } cases[] = {
        {"json", QStringLiteral(R"({"body":{"access_token":"%1","password":"%2"}})").arg(access, password),
         {access, password}},
        {"cutJson", QStringLiteral(R"({"body":{"access_token":"%1","refresh_token":"%2)").arg(access, jwt),
         {access, jwt}},
        {"form", QStringLiteral("grant_type=refresh&refresh_token=%1&password=%2&username=alice.smith")
                     .arg(access, QString(password).replace(' ', '+')),
         {access, QString(password).replace(' ', '+'), QStringLiteral("alice.smith")}},
        {"yamlish", QStringLiteral("Token: %1\nPassword = %2").arg(access, QStringLiteral("hunter2hunter2")),
         {access, QStringLiteral("hunter2hunter2")}},
        {"html", QStringLiteral("<html><body>Authorization: Bearer %1<br>%2</body></html>").arg(access, jwt),
         {access, jwt}},
        {"singleQuoted", QStringLiteral("{'id_token': '%1'}").arg(jwt), {jwt}},
        {"jwtAlone", QStringLiteral("session expired for %1, try again").arg(jwt), {jwt}},
    };
    for (const auto &c : cases) {
        const QString logged = QString::fromUtf8(bodyForLog(c.body.toUtf8()));
        for (const QString &secret : c.secrets)
            EXPECT_TRUE(showsAtMostFourCharactersOf(logged, secret))
                << c.name << ": " << logged.toStdString() << " shows " << secret.toStdString();
    }
    // Plain words stay readable.
    EXPECT_EQ(bodyForLog("<html>maintenance</html>"), "<html>maintenance</html>");
    EXPECT_EQ(bodyForLog("zip=12345&tip=x"), "zip=12345&tip=x");
}

TEST(ApiLogMasking, CutAndOddBodiesMaskEverySpellingAndQuoting) {
    const QString t = QStringLiteral("Zq8Xw2Vb6Nm4Lk0Jh7Gf");    // a token
    const QString p = QStringLiteral("qwe rty \\\"uio\\\" pas"); // a password with spaces and escaped quotes
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJib2IifQ.c2lnbmF0dXJlMTIz");
    const struct {
        const char *name;
        QString body;
        QStringList secrets;
    } cases[] = {
        {"upper case, dashes", QStringLiteral(R"({"Access-Token":"%1","REFRESH_TOKEN":"%1x"})").arg(t), {t}},
        {"camel case in cut text", QStringLiteral(R"(oops {"accessToken": "%1", "refreshToken": "%1)").arg(t), {t}},
        {"any prefix of a token", QStringLiteral(R"({"x-auth-token":"%1","client_secret":"%1"})").arg(t), {t}},
        {"escaped quote and spaces in cut JSON",
         QStringLiteral(R"({"body":{"password":"%1","username":"bob smith)").arg(p),
         {QStringLiteral("rty \\\"uio"), QStringLiteral("bob smith")}},
        {"escaped JSON in a JSON string", QStringLiteral(R"({"data":"{\"token\":\"%1 and more\"}"})").arg(t),
         {t, QStringLiteral("and more")}},
        {"escaped JSON in text", QStringLiteral(R"(error: {\"encrypted-Password\":\"%1 tail\"})").arg(t),
         {t, QStringLiteral("tail")}},
        {"single quotes with a space", QStringLiteral("{'Password': 'open sesame now'}"),
         {QStringLiteral("open sesame now")}},
        {"token in a message", QStringLiteral(R"({"message":"token=%1 is expired"})").arg(t), {t}},
        {"token in a cut message", QStringLiteral(R"({"message":"the access_token=%1 is)").arg(t), {t}},
        {"URL in a message", QStringLiteral(R"({"next":"https://h/cb?x=1&access_token=%1&y=2"})").arg(t), {t}},
        {"URL fragment in text", QStringLiteral("redirect to https://h/cb#id_token=%1&state=1").arg(jwt), {jwt}},
        {"bearer in JSON", QStringLiteral(R"({"hint":"send Authorization: Bearer %1"})").arg(t), {t}},
        {"bearer in lower case", QStringLiteral("bearer %1").arg(t), {t}},
        {"JWT in an array", QStringLiteral(R"(["ok", "%1"])").arg(jwt), {jwt}},
        {"number under a secret name", QStringLiteral(R"({"code": 123456789012})"), {QStringLiteral("123456789012")}},
        {"form with odd spelling", QStringLiteral("Refresh-Token=%1&USER_NAME=carol.jones").arg(t),
         {t, QStringLiteral("carol.jones")}},
        {"header lines", QStringLiteral("Cookie: sid=%1\r\nSet-Cookie: %1").arg(t), {t}},
        {"empty and cut right after a name", QStringLiteral(R"({"password":)"), {}},
        {"a name inside another secret's bare value", QStringLiteral(R"(ip:10.0.0.1?code:"%1")").arg(t), {t}},
        {"a secret's name read as another secret's quoted value",
         QStringLiteral(R"(I_P:"x-auth-token":"%1")").arg(t), {t}},
        {"a name written with JSON escapes in cut JSON",
         QStringLiteral(R"({"pass\u0077ord":"%1","acc\u0065ss_token":"%1x","\u0063ode":"%1y)").arg(t), {t}},
        {"string array under a token name", QStringLiteral(R"({"tokens":["%1","%1x"],"ok":1})").arg(t), {t}},
        {"string array under a token name in cut JSON",
         QStringLiteral(R"({"refresh_tokens": ["first-%1", "second-%1)").arg(t), {t}},
        {"e-mail and phone in cut JSON",
         QStringLiteral(R"({"email":"alice.smith@example.com","user_phone":"+48 600 700 800","x":"y)"),
         {QStringLiteral("alice.smith@example.com"), QStringLiteral("600 700 800")}},
        {"e-mail and phone in JSON",
         QStringLiteral(R"({"body":{"email":"alice.smith@example.com","phoneNumber":"+48600700800"}})"),
         {QStringLiteral("alice.smith@example.com"), QStringLiteral("+48600700800")}},
        {"a bare value with an ampersand", QStringLiteral("password=%1&%1x").arg(t), {t}},
        {"a bare value with a comma", QStringLiteral("Token: %1,%1y and more").arg(t), {t}},
        {"a signature in a URL", QStringLiteral("https://cdn.example/p.deb?sig=%1&se=2027").arg(t), {t}},
    };
    for (const auto &c : cases) {
        const QString logged = QString::fromUtf8(bodyForLog(c.body.toUtf8()));
        for (const QString &secret : c.secrets)
            EXPECT_TRUE(showsAtMostFourCharactersOf(logged, secret))
                << c.name << ": " << logged.toStdString() << " shows " << secret.toStdString();
    }
    // Names that only look alike stay readable.
    EXPECT_EQ(bodyForLog(R"({"token_type":"Bearer","expires_in":3600,"response_code":200})"),
              R"({"expires_in":3600,"response_code":200,"token_type":"Bearer"})");
    const QString url = redactUrl(QUrl(QStringLiteral("https://user:hunter2hunter2@h/p?Access-Token=%1#id_token=%1").arg(t)));
    EXPECT_TRUE(showsAtMostFourCharactersOf(url, t)) << url.toStdString();
    EXPECT_FALSE(url.contains(QStringLiteral("hunter2"))) << url.toStdString();
    const QString signedUrl = redactUrl(QUrl(QStringLiteral("https://cdn.example/p.deb?sv=1&sig=%1&X-Signature=%1").arg(t)));
    EXPECT_TRUE(showsAtMostFourCharactersOf(signedUrl, t)) << signedUrl.toStdString();
    EXPECT_TRUE(signedUrl.contains(QStringLiteral("sv=1"))) << signedUrl.toStdString();
}

TEST(ApiLogMasking, TheServersErrorMessageIsMaskedToo) {
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJib2IifQ.c2lnbmF0dXJlMTIz");
    const QString t = QStringLiteral("Zq8Xw2Vb6Nm4Lk0Jh7Gf");
    QStringList lines;
    setApiLogSink([&](const QString &line) { lines.append(line); });
    const QString messages[] = {QStringLiteral("session %1 expired").arg(jwt),
                                QStringLiteral("refresh_token=%1 is not valid").arg(t)};
    for (const QString &message : messages) {
        const QJsonObject body{{"header", QJsonObject{{"response_code", 401}, {"message", message}}}};
        EXPECT_TRUE(serverDeclaredError(QJsonDocument(body).toJson()).has_value());
    }
    setApiLogSink(nullptr);
    ASSERT_EQ(lines.size(), 2);
    for (const QString &line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("Extracted API Error: "))) << line.toStdString();
        EXPECT_TRUE(showsAtMostFourCharactersOf(line, jwt) && showsAtMostFourCharactersOf(line, t))
            << line.toStdString();
    }
}

TEST(ApiLogMasking, LargeBodiesAreCutAndSaySo) {
    const QByteArray huge = R"({"access_token":"access-0123456789abcdef","data":")" +
                            QByteArray(50 * 1024 * 1024, 'a') + R"("})";
    const QByteArray logged = bodyForLog(huge);
    EXPECT_LE(logged.size(), 4096 + 64);
    EXPECT_TRUE(logged.endsWith(" [body of " + QByteArray::number(huge.size()) + " bytes cut]"));
    EXPECT_FALSE(logged.contains("0123456789abcdef"));
    // Cut between characters, never inside one.
    const QByteArray accents = QString(3000, QChar(0x00e9)).toUtf8();
    EXPECT_TRUE(QString::fromUtf8(bodyForLog(accents)).startsWith(QString(2048, QChar(0x00e9))));
    EXPECT_FALSE(QString::fromUtf8(bodyForLog(accents)).contains(QChar::ReplacementCharacter));
}

TEST(ApiLogMasking, ServerTextCannotForgeOrFloodLines) {
    QStringList lines;
    setApiLogSink([&](const QString &line) { lines.append(line); });
    const QString forged[] = {
        QStringLiteral("bad\n✅ [AccessTokenInterceptor] Decoded refresh token successfully"),
        QStringLiteral("bad\r✅ overwritten"),
        QString::fromUtf8("bad\0hidden", 10),
        QStringLiteral("bad\x1b[2Kerased"),
        QStringLiteral("bad") + QChar(0x2028) + QStringLiteral("separated"),
        QStringLiteral("bad\x85next line"),
    };
    for (const QString &text : forged)
        apiLog(QStringLiteral("Extracted API Error: ") + text);
    apiLog(QString(1'000'000, QLatin1Char('x')));
    setApiLogSink(nullptr);
    ASSERT_EQ(lines.size(), std::size(forged) + 1);
    for (const QString &line : lines) {
        for (const QChar c : line)
            EXPECT_FALSE(c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) ||
                         c.unicode() == 0x2028)
                << line.toStdString();
    }
    EXPECT_EQ(lines.front(),
              QStringLiteral("Extracted API Error: bad\\n✅ [AccessTokenInterceptor] Decoded refresh token successfully"));
    EXPECT_LE(lines.back().size(), 8192 + 64);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("[991808 more characters not logged]")));
}

TEST(ApiLogMasking, TokensAndSecretsAreMasked) {
    const QByteArray body =
        R"({"body":{"oem-at":"abcdefghijklmnop","password":"pw","username":"alice",)"
        R"("device_id":"D-1","ip":"203.0.113.9","nested":[{"token":"tttttttttttttttt"}],"keep":"v"}})";
    const QString redacted = QString::fromUtf8(redactJsonSecrets(body));
    for (const char *secret :
         {"abcdefghijklmnop", "\"pw\"", "alice", "D-1", "203.0.113.9", "tttttttttttttttt"})
        EXPECT_FALSE(redacted.contains(secret)) << secret;
    EXPECT_TRUE(redacted.contains("\"keep\":\"v\""));
    EXPECT_EQ(redactJsonSecrets("not json"), "not json");
    EXPECT_EQ(redactJsonSecrets("password=hunter2hunter2"), "password=****");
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

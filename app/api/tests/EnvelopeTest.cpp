// Reply outcomes per host role: success, envelope codes, empty and
// undecodable bodies, transport and HTTP failures, session codes.
#include "app/api/ResponseHandling.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/TestModels.h"

using namespace vorlan::api;
using vorlan::Error;
using vorlan::api::testing::Item;
using vorlan::api::testing::LooseItem;

namespace {

class EnvelopeTest : public vorlan::api::testing::ApiFixture {};

// The bare model, as the identity, storage and CDN roles expect it; the gateway role expects the
// same object under "body" next to a header.
const QByteArray kItem = R"({"name":"n","count":2})";
const QByteArray kEnvelope200 =
    R"({"header":{"response_code":200,"message":"OK"},"body":{"name":"n","count":2}})";
// The body decodes perfectly well, so a failure with this reply can come only from the header's
// code.
const QByteArray kEnvelope1046 =
    R"({"header":{"response_code":1046,"message":"Bad thing"},"body":{"name":"n","count":2}})";
const QByteArray kHtml = "<html>oops</html>";

// An empty body given here is still a present body of zero bytes, unlike the absent one in
// transport(), and the table expects different errors for the two.
RawReply ok(const QByteArray &body, int status = 200) {
    return RawReply{body, status, std::nullopt, 0.1};
}
// An HTTP failure keeps its body next to the status error, which is what lets the handler prefer a
// code the server put in the envelope.
RawReply failed(const QByteArray &body, int status) {
    return RawReply{body, status, unacceptableStatus(status), 0.1};
}
// Nothing arrived, so there is neither a body nor a status, only the error.
RawReply transport(int code) {
    return RawReply{std::nullopt, std::nullopt, transportError(code, "detail"), 0.1};
}

// The domain and code are compared for failures only; rows that succeed fill them with
// placeholders.
struct Case {
    const char *name;
    Host host;
    RawReply reply;
    bool success;
    QString domain;
    int code;
};

// The rows pin down an order of precedence. A session code declared in the header (401, 409 or
// 10000 here) wins for whichever role and HTTP status it arrives with. Next, on the gateway role,
// comes a header code other than 200, so HTTP 400 with 1046 reports 1046. An HTTP failure whose
// envelope says 200, or whose body merely decodes, still reports UnacceptableStatusCode. The other
// roles read no envelope, so on the identity role the 1046 reply fails because the model's own
// keys are not at the top level.
TEST_F(EnvelopeTest, OutcomesPerHostRole) {
    // Failures in the table carry this domain, except the declared session codes, which are
    // reported under "Error".
    const QString V = kVorlanErrorDomain;
    const Case cases[] = {
        // 200 with a body
        {"gateway 200", Host::DialerGateway, ok(kEnvelope200), true, "", 0},
        {"identity 200", Host::FusionAuth, ok(kItem), true, "", 0},
        {"storage 200", Host::S3, ok(kItem), true, "", 0},
        {"cdn 200", Host::RemoteConfiguration, ok(kItem), true, "", 0},
        // a non-200 code in the body
        {"gateway code 1046", Host::DialerGateway, ok(kEnvelope1046), false, V, 1046},
        {"gateway code 201", Host::DialerGateway,
         ok(R"({"header":{"response_code":201,"message":"m"},"body":{"name":"n","count":2}})"), false, V,
         201},
        {"gateway negative code", Host::DialerGateway, ok(R"({"header":{"response_code":-7,"message":"m"}})"),
         false, V, -7},
        {"identity with an envelope shape", Host::FusionAuth, ok(kEnvelope1046), false, V,
         json::kNotFoundCode},
        // empty body
        {"gateway empty", Host::DialerGateway, ok(""), false, V, json::kCorruptCode},
        {"identity empty", Host::FusionAuth, ok(""), false, V, json::kCorruptCode},
        {"storage empty", Host::S3, ok(""), false, V, json::kCorruptCode},
        // undecodable
        {"gateway html", Host::DialerGateway, ok(kHtml), false, V, json::kCorruptCode},
        {"identity html", Host::FusionAuth, ok(kHtml), false, V, json::kCorruptCode},
        {"cdn html", Host::RemoteConfiguration, ok(kHtml), false, V, json::kCorruptCode},
        {"gateway 200 without body", Host::DialerGateway,
         ok(R"({"header":{"response_code":200,"message":"OK"}})"), false, V, -1},
        {"gateway body empty object", Host::DialerGateway,
         ok(R"({"header":{"response_code":200,"message":"OK"},"body":{}})"), false, V, -1},
        {"gateway body null", Host::DialerGateway,
         ok(R"({"header":{"response_code":200,"message":"OK"},"body":null})"), false, V, json::kCorruptCode},
        {"gateway body array", Host::DialerGateway,
         ok(R"({"header":{"response_code":200,"message":"OK"},"body":[]})"), false, V, json::kCorruptCode},
        {"gateway body missing a member", Host::DialerGateway,
         ok(R"({"header":{"response_code":200,"message":"OK"},"body":{"name":"n"}})"), false, V,
         json::kNotFoundCode},
        {"gateway code as text", Host::DialerGateway,
         ok(R"({"header":{"response_code":"200","message":"OK"},"body":{"name":"n","count":2}})"), false, V,
         json::kCorruptCode},
        // transport errors
        {"gateway offline", Host::DialerGateway, transport(NotConnectedToInternet), false, V, -1009},
        {"identity timeout", Host::FusionAuth, transport(TimedOut), false, V, -1001},
        {"storage refused", Host::S3, transport(CannotConnectToHost), false, V, -1004},
        // HTTP failures
        {"gateway 500 without header", Host::DialerGateway, failed(R"({"error":"x"})", 500), false, V,
         UnacceptableStatusCode},
        {"gateway 400 with envelope", Host::DialerGateway, failed(kEnvelope1046, 400), false, V, 1046},
        {"identity 400 that decodes", Host::FusionAuth, failed(kItem, 400), false, V, UnacceptableStatusCode},
        {"gateway 400 with a 200 envelope", Host::DialerGateway, failed(kEnvelope200, 400), false, V,
         UnacceptableStatusCode},
        // session codes declared by the server win over everything
        {"declared 401 on 200", Host::S3, ok(R"({"header":{"response_code":401,"message":"Expired"}})"),
         false, "Error", 401},
        {"declared 10000 on 500", Host::FusionAuth,
         failed(R"({"header":{"response_code":10000,"message":"Other device"}})", 500), false, "Error",
         10000},
        {"declared 409 on 401", Host::DialerGateway,
         failed(R"({"header":{"response_code":409,"message":"Conflict"}})", 401), false, "Error", 409},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = handleResponse<Item>(c.reply, c.host);
        // An ASSERT, because the lines below read value() or error() according to the expected
        // outcome. It also ends the whole test, so rows after a mismatch are not run.
        ASSERT_EQ(result.ok(), c.success) << (result.ok() ? "" : result.error().message.toStdString());
        if (c.success) {
            EXPECT_EQ(result.value().name, "n");
            EXPECT_EQ(result.value().count, 2);
        } else {
            EXPECT_EQ(result.error().domain, c.domain);
            EXPECT_EQ(result.error().code, c.code);
        }
    }
}

// Offline has a wording of its own, while the timeout and the undecodable body get general texts;
// all three end with the code in parentheses. The "detail" passed to transport() does not show up.
// Messages sent by the server are passed on word for word, with no code added.
TEST_F(EnvelopeTest, ErrorTextsFollowTheCode) {
    EXPECT_EQ(handleResponse<Item>(transport(NotConnectedToInternet), Host::DialerGateway).error().message,
              "The Internet connection appears to be offline. (-1009)");
    EXPECT_EQ(handleResponse<Item>(transport(TimedOut), Host::DialerGateway).error().message,
              "We were unable to complete your request. Please try again. (-1001)");
    // 4864 is the value of json::kCorruptCode, the code the table expects for this same HTML
    // reply.
    EXPECT_EQ(handleResponse<Item>(ok(kHtml), Host::DialerGateway).error().message,
              "Something went wrong. Please try again later or contact support. (4864)");
    EXPECT_EQ(handleResponse<Item>(ok(kEnvelope1046), Host::DialerGateway).error().message, "Bad thing");
    EXPECT_EQ(handleResponse<Item>(ok(R"({"header":{"response_code":401,"message":"Expired"}})"), Host::S3)
                  .error()
                  .message,
              "Expired");
}

// A header is usable when its code is an integer and its message is text. The line is then written
// for a success as well, which is why a 200 reply logs "Extracted API Error: OK".
TEST_F(EnvelopeTest, HeaderLogLineOnlyForUsableHeaders) {
    handleResponse<Item>(ok(kEnvelope200), Host::DialerGateway);
    EXPECT_EQ(logs(), QStringList{"Extracted API Error: OK"});
    logLines.clear();
    // Each of the three replies breaks one condition: the code is text, the message is missing,
    // the message is a number. The log is read once after all three, so none of them may write a
    // line.
    handleResponse<Item>(ok(R"({"header":{"response_code":"401","message":"x"}})"), Host::DialerGateway);
    handleResponse<Item>(ok(R"({"header":{"response_code":401}})"), Host::DialerGateway);
    handleResponse<Item>(ok(R"({"header":{"response_code":401,"message":5}})"), Host::DialerGateway);
    EXPECT_TRUE(logs().isEmpty());
}

// The line is compared whole, so the function name in front has to match letter for letter, as
// does the printed form of the item.
TEST_F(EnvelopeTest, IdentityRoleLogsOneLineOnlyWhenItDecodes) {
    handleResponse<Item>(ok(kItem), Host::FusionAuth);
    EXPECT_EQ(logs(), QStringList{"handleFusionAuthRsponse(_:): Item(name: n, count: 2)"});
    logLines.clear();
    // The HTML fails to decode on the identity role, and the item decodes on a role that logs
    // nothing; neither reply has a header that could add a line.
    handleResponse<Item>(ok(kHtml), Host::FusionAuth);
    handleResponse<Item>(ok(kItem), Host::S3);
    EXPECT_TRUE(logs().isEmpty());
}

TEST_F(EnvelopeTest, LenientBodyOfAllOptionalModel) {
    // An empty body object is acceptable when the model can do without its fields; the same reply
    // read as Item fails with -1 in the table above.
    const auto empty = handleResponse<LooseItem>(
        ok(R"({"header":{"response_code":200,"message":"OK"},"body":{}})"), Host::DialerGateway);
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty.value().name.has_value());
    // None of the model's keys is present, which gives -1 like an empty object. A body holding
    // "name" but not "count" is reported as kNotFoundCode instead, so the two codes separate a
    // foreign body from an incomplete one.
    const auto foreign = handleResponse<Item>(
        ok(R"({"header":{"response_code":200,"message":"OK"},"body":{"other":1}})"), Host::DialerGateway);
    EXPECT_EQ(foreign.error().code, -1);
}

TEST_F(EnvelopeTest, HttpResponseModelDecodesAndEncodes) {
    using Wrapped = HttpResponseModel<Item>;
    // The identity role hands over the whole reply, so the wrapper itself has to find "body", and
    // it needs no header to do so.
    const auto decoded = handleResponse<Wrapped>(ok(R"({"body":{"name":"n","count":2}})"), Host::FusionAuth);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().toJson().toObject(),
              (QJsonObject{{"body", QJsonObject{{"name", "n"}, {"count", 2}}}}));
    // The wrapper is strict about its key: a bare item is not taken for a body, and a null body is
    // not taken for an empty one.
    EXPECT_FALSE(handleResponse<Wrapped>(ok(R"({"name":"n","count":2})"), Host::FusionAuth).ok());
    EXPECT_FALSE(handleResponse<Wrapped>(ok(R"({"body":null})"), Host::FusionAuth).ok());
}

// Uses no fixture, since the conversion depends only on its argument.
TEST(JsonIntegers, IntegralNumbersOnly) {
    EXPECT_EQ(json::integerValue(QJsonValue(200)), 200);
    EXPECT_EQ(json::integerValue(QJsonValue(200.0)), 200);
    // This is 2^53 + 1, which a double cannot hold; a conversion by way of double would return
    // 9007199254740992.
    EXPECT_EQ(json::integerValue(QJsonValue(qint64(9007199254740993LL))), 9007199254740993LL);
    // A fraction is refused, not cut down to 1, and number-like text is not parsed, which matches
    // the table row where a "200" in quotes fails to decode.
    EXPECT_EQ(json::integerValue(QJsonValue(1.5)), std::nullopt);
    EXPECT_EQ(json::integerValue(QJsonValue("200")), std::nullopt);
    // A whole number, but far beyond the qint64 range, where a plain cast from double would be
    // undefined behaviour.
    EXPECT_EQ(json::integerValue(QJsonValue(1e300)), std::nullopt);
}

} // namespace

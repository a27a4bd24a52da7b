// Fuzzes everything that reads a server's reply: the session-code check, the
// envelopes per host role, the sign-in reply (plain and sealed), hex and the
// log masking.
#include "app/api/ApiLog.h"
#include "app/api/ResponseHandling.h"
#include "app/api/SignInModels.h"
#include "app/api/tests/TestModels.h"

#include <cstddef>
#include <cstdint>

using namespace vorlan::api;

namespace {

// Built once per process through the static in the entry point. The key text is 32 hex digits, 16
// bytes, and the IV text 24 digits, 12 bytes; both are sizes AES-GCM accepts, so the sealed path
// has a usable configuration to work with.
struct Setup {
    Setup() {
        setApiLogSink([](const QString &) {});
        setResponseDecryptionSource([](const QString &key) -> QVariant {
            if (key == kResponseDecryptionKey) return QStringLiteral("000102030405060708090a0b0c0d0e0f");
            if (key == kResponseDecryptionIV) return QStringLiteral("a0a1a2a3a4a5a6a7a8a9aaab");
            return QVariant();
        });
    }
};

// The results are dropped because no particular outcome is expected: a run fails only by crashing
// or tripping a sanitizer.
template <class T> void decodeAllRoles(const RawReply &reply) {
    for (Host host : {Host::DialerGateway, Host::FusionAuth, Host::S3, Host::RemoteConfiguration})
        (void)handleResponse<T>(reply, host);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    // One byte picks both the status and the decoder. With 13, 13 % 5 = 3 gives status 401 and (13
    // / 5) % 6 = 2 gives the sign-in reply, so the 30 pairings are all reachable.
    const uint8_t selector = data[0];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    static const int statuses[] = {200, 201, 400, 401, 500};
    RawReply reply{body, statuses[selector % 5], std::nullopt, 0.0};
    // 400, 401 and 500 carry the status error as well as the body, while 200 and 201 carry no
    // error.
    if (*reply.httpStatus >= 300) reply.error = unacceptableStatus(*reply.httpStatus);

    switch ((selector / 5) % 6) {
    case 0:
        decodeAllRoles<testing::Item>(reply);
        break;
    case 1:
        decodeAllRoles<HttpResponseModel<testing::LooseItem>>(reply);
        break;
    case 2:
        decodeAllRoles<AuthenticationResponse>(reply);
        break;
    case 3:
        decodeAllRoles<HttpResponseModel<GenericReponseWithHeader>>(reply);
        break;
    case 4:
        (void)decryptAuthObject(QString::fromLatin1(body));
        break;
    case 5:
        (void)bytesFromHex(QString::fromUtf8(body));
        (void)optionalDebugText(redactJsonSecrets(body));
        (void)serverDeclaredError(body);
        break;
    }
    return 0;
}

// The reply records of the account operations take bytes from the network.
#include "app/account/AccountReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstddef>
#include <cstdint>

// Each decoder gets the same value and its result is dropped, so an input counts as a finding only
// when parsing or decoding crashes, hangs or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    // Bytes that are not valid JSON give a null document, whose array() is empty, so the decoders
    // still run on those inputs.
    const QJsonValue value =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    (void)vorlan::account::ProfileResponseModel::decode(value);
    (void)vorlan::account::PasswordResponseModel::decode(value);
    (void)vorlan::account::CheckUpdateVersionModel::decode(value);
    (void)vorlan::account::MigrateTokenResponseModel::decode(value);
    (void)vorlan::account::LoginAPIResponseModel::decode(value);
    (void)vorlan::account::SupportTicketModel::SupportAPIResponseModel::decode(value);
    return 0;
}

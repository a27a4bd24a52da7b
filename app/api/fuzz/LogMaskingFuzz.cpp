// Fuzzes the API log's masking: a secret written after a secret's name, in any
// spelling of the name (JSON escapes too), any quoting and separator, alone
// or in a list, holding "&" or "," or not, with any text before it and any
// text after its end (or the body cut right after it), never reaches the
// logged body.
#include "app/api/ApiLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorlan::api;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const names[] = {"access_token", "Access-Token", "ACCESSTOKEN", "refreshToken",
                                        "password",     "Encrypted_Password", "oem-at", "x-auth-token",
                                        "client_secret", "id_token", "Token", "code",
                                        "pass\\u0077ord", "acc\\u0065ss_token", "sig", "X-Signature",
                                        "email", "user_phone", "phoneNumber", "refresh_tokens"};
    static const char *const separators[] = {"=", ":", ": ", " = ", "\":\"", "\": \""};
    // What ends the text before the name (the name starts a word of its own).
    static const char *const before[] = {" ", "{", ",", "&", "?", "#", "\n", "\"", "'", "\\\""};
    struct Quote {
        const char *open, *close;
    };
    static const Quote quotes[] = {{"", " "},         {"", "&"},          {"\"", "\""},
                                   {"'", "'"},         {"\\\"", "\\\""}, {"[\"", "\"]"},
                                   {"[\"ok\", \"", "\"]"}};
    // What the secret holds: a form's or a list's separator must not end its masking.
    static const QByteArray secrets[] = {"S3cretValue0123456789Q", "S3cretValue&0123456789Q",
                                         "S3cretValue,0123456789Q"};
    if (size < 4) return 0;
    const QByteArray name = names[data[0] % std::size(names)];
    const QByteArray separator = separators[data[1] % std::size(separators)];
    const QByteArray start = before[data[2] % std::size(before)];
    const Quote quote = quotes[(data[3] >> 1) % std::size(quotes)];
    const QByteArray secret = secrets[(data[3] >> 4) % std::size(secrets)];
    const bool cut = data[3] & 1;
    const QByteArray rest(reinterpret_cast<const char *>(data + 4), static_cast<qsizetype>(size - 4));
    if (rest.contains("S3cretValue") || rest.contains("0123456")) return 0; // what is looked for must be the secret's
    const qsizetype half = rest.size() / 2;
    // A separator ending in a quote opens the value itself.
    const QByteArray open = separator.endsWith('"') ? QByteArray() : QByteArray(quote.open);
    const QByteArray close = separator.endsWith('"') ? QByteArray("\"") : QByteArray(quote.close);
    QByteArray body = rest.left(std::min<qsizetype>(half, 1000)) + start + name + separator + open + secret;
    if (!cut) body += close + rest.mid(half, 1000);
    const QByteArray logged = bodyForLog(body);
    if (logged.contains("S3cretValue") || logged.contains("0123456")) std::abort();
    return 0;
}

// Fuzzes the management encoding of a credential: an accepted value is one
// line that openvpn reads back as exactly that value (its quoting undone) and
// fits openvpn's buffers; a refused one is too long or holds CR, LF or NUL.
#include "tunnel/ManagementProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vorlan::tunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString value = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto argument = management::credentialArgument(value, QStringLiteral("password"));
    const QByteArray bytes = value.toUtf8();
    const bool breaks = bytes.contains('\n') || bytes.contains('\r') || bytes.contains('\0');
    if (!argument) {
        if (!breaks && bytes.size() <= management::kMaxCredentialBytes) std::abort();
        return 0;
    }
    if (breaks || bytes.size() > management::kMaxCredentialBytes) std::abort();
    const QByteArray line = argument.value().toUtf8();
    if (line.contains('\n') || line.contains('\r') || line.contains('\0')) std::abort();
    // "password \"Auth\" " and the argument within openvpn's management line.
    if (line.size() + 17 >= 1024) std::abort();
    // Read back as openvpn's parser does: quotes around, backslash escapes within.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') std::abort();
    QByteArray read;
    for (qsizetype i = 1; i + 1 < line.size(); ++i) {
        char c = line[i];
        if (c == '"') std::abort(); // an unescaped quote would end the argument
        if (c == '\\') {
            if (++i + 1 > line.size() - 1) std::abort();
            c = line[i];
        }
        read += c;
    }
    if (read != bytes) std::abort();
    return 0;
}

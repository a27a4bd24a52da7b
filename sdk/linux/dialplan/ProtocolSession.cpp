#include "sdk/linux/dialplan/ProtocolSession.h"

#include "platform/KeyedArchive.h"
#include "sdk/KyrelManager.h"

namespace vorlan::sdk {

Result<QByteArray> archivedCredentials(const KyrelCredential &credential) {
    const auto archive = platform::KeyedArchive::archive(
        QVariantMap{{"username", credential.username}, {"password", credential.password}});
    if (!archive) return kyrelError(KyrelErrorCode::kNoCredential, "The credentials cannot be stored.");
    return archive.value();
}

} // namespace vorlan::sdk

/*
 * Turns sign-in failures into general error objects, and login methods into text and back.
 */
#include "app/account/LoginError.h"

namespace vorlan::account {

QString rawValue(LoginMethod method) {
    return method == LoginMethod::Username ? QStringLiteral("username") : QStringLiteral("email");
}

std::optional<LoginMethod> loginMethodFromRawValue(const QString &raw) {
    if (raw == QLatin1String("username")) return LoginMethod::Username;
    if (raw == QLatin1String("email")) return LoginMethod::Email;
    return std::nullopt;
}

// A failed fetch passes the request's own error through, code included. The other kinds use their
// position in the enum as the code, so InvalidCredentials gives 6 and reordering Kind changes the
// codes.
Error LoginError::asError() const {
    switch (kind) {
    case Kind::UnableToFetchPassword:
        return requestError;
    case Kind::UnableToDecryptPassword:
    case Kind::ApiError:
        return Error{kLoginErrorDomain, static_cast<int>(kind), text};
    default:
        return Error{kLoginErrorDomain, static_cast<int>(kind),
                     QStringLiteral("The operation couldn't be completed. (LoginError %1.)")
                         .arg(static_cast<int>(kind))};
    }
}

} // namespace vorlan::account

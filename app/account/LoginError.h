#pragma once
// Failures of VPN-password fetches and the sign-in steps.
#include "platform/Error.h"

#include <QString>
#include <optional>

namespace vorlan::account {

enum class LoginMethod { Username, Email };
QString rawValue(LoginMethod method);
std::optional<LoginMethod> loginMethodFromRawValue(const QString &raw);

inline const QString kLoginErrorDomain = QStringLiteral("LoginError");

struct LoginError {
    enum class Kind {
        NotMigrated,
        UnableToFetchPassword,
        UnableToDecryptPassword,
        ApiError,
        MultipleUsernames,
        NoUsername,
        InvalidCredentials,
    };
    Kind kind = Kind::InvalidCredentials;
    Error requestError; // UnableToFetchPassword
    QString text;       // UnableToDecryptPassword, ApiError
    // NotMigrated
    QString providedUsername, username, uuid;
    LoginMethod method = LoginMethod::Email;

    static LoginError unableToFetchPassword(Error error) {
        LoginError e;
        e.kind = Kind::UnableToFetchPassword;
        e.requestError = std::move(error);
        return e;
    }
    static LoginError unableToDecryptPassword(QString description) {
        LoginError e;
        e.kind = Kind::UnableToDecryptPassword;
        e.text = std::move(description);
        return e;
    }
    static LoginError apiError(QString description) {
        LoginError e;
        e.kind = Kind::ApiError;
        e.text = std::move(description);
        return e;
    }
    // Code 1046 of a failed request: the customer still signs in by user name.
    bool isNotMigratedToEmail() const {
        return kind == Kind::UnableToFetchPassword && requestError.code == 1046;
    }
    // As an error object (for completions that carry one).
    Error asError() const;
};

// A result whose failure is a LoginError.
template <class T> struct LoginResult {
    std::optional<T> value;
    std::optional<LoginError> error;
    bool ok() const { return value.has_value(); }
};

} // namespace vorlan::account

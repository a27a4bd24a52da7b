/*
 * Answers questions about API operations from one constant table that ties each operation to its
 * name, path, server role and token scope. Lookups by Endpoint index the table directly, while the
 * lookup by path searches it from the top. Scopes and hosts have their own small conversions to
 * text, and for scopes the reverse as well. Nothing changes after construction, so the functions
 * need no locking.
 */
#include "app/api/Endpoint.h"

#include <array>

namespace vorlan::api {
namespace {

// One operation. The endpoint field plays no part in finding a row by index; it lets the path
// search and allEndpoints turn a row back into its enum value.
struct Row {
    Endpoint endpoint;
    const char *name;
    const char *path;
    Host host;
    AccessTokenScope scope;
};

using H = Host;
using S = AccessTokenScope;
using E = Endpoint;

// Rows must stand in the same order as the enum cases, without gaps, because row() uses the enum
// value as the index. A new operation needs its case and its row at the same position; otherwise
// every later lookup returns a neighbour's path, host and scope. Paths must also stay unique, or
// endpointFromRawValue finds just the first of them.
constexpr std::array kRows{
    Row{E::Login, "Login", "/user/login/v3", H::DialerGateway, S::Authorization},
    Row{E::Password, "Password", "/vpn/account/password", H::FusionAuth, S::Authorization},
    Row{E::Profile, "Profile", "/user/profile/v3", H::DialerGateway, S::User},
    Row{E::SubmitTicket, "SubmitTicket", "/ticket/create", H::DialerGateway, S::None},
    Row{E::CheckSurvey, "CheckSurvey", "/deviceapi/getAppContent/v3", H::DialerGateway, S::Device},
    Row{E::EmailSignUp, "EmailSignUp", "/user/signup/v3", H::DialerGateway, S::Authorization},
    Row{E::VerifyEmail, "VerifyEmail", "/user/verifyemail/v3", H::DialerGateway, S::Authorization},
    Row{E::RegisterPushToken, "RegisterPushToken", "/push/register/v3", H::DialerGateway, S::User},
    Row{E::PushToken, "PushToken", "/user/device/token", H::DialerGateway, S::User},
    Row{E::CheckDedicatedIPStatus, "CheckDedicatedIPStatus", "/status/dedicated/ip", H::FusionAuth, S::User},
    Row{E::KillDedicatedIPSession, "KillDedicatedIPSession", "/kill/session/dedicated/ip", H::DialerGateway,
        S::User},
    Row{E::CheckUpdateMac, "CheckUpdateMac", "/app/latest/version/mac", H::FusionAuth, S::Device},
    Row{E::CheckUpdateiOS, "CheckUpdateiOS", "/app/latest/version/ios", H::FusionAuth, S::Device},
    Row{E::ReferAFriend, "ReferAFriend", "/refer-a-friend/customer_id", H::DialerGateway, S::User},
    Row{E::UpdateClientEmail, "UpdateClientEmail", "/user/updateemail/v3", H::DialerGateway, S::User},
    Row{E::GetPublicIpAddress, "GetPublicIpAddress", "/user/ipaddress/v3", H::DialerGateway, S::User},
    Row{E::DedicatedIp, "DedicatedIp", "/user/dedicatedipdetail/v3", H::DialerGateway, S::User},
    Row{E::KillDedicatedSession, "KillDedicatedSession", "/user/killsession/v3", H::DialerGateway, S::User},
    Row{E::DesiredOutcome, "DesiredOutcome", "/user/setdesiredoutcome/v3", H::DialerGateway, S::User},
    Row{E::PortForwarding, "PortForwarding", "/user/portforwarding/v3", H::DialerGateway, S::User},
    Row{E::FirebaseToken, "FirebaseToken", "/user/firestoretoken/v3", H::DialerGateway, S::Authorization},
    Row{E::AccountStatus, "AccountStatus", "/user/accountstatus/v3", H::DialerGateway, S::Authorization},
    Row{E::OtherDevices, "OtherDevices", "/device/setupotherdevices/v3", H::DialerGateway, S::Device},
    Row{E::ReadNotification, "ReadNotification", "/notification/markread/v3", H::DialerGateway, S::User},
    Row{E::DeleteNotification, "DeleteNotification", "/notification/delete/v3", H::DialerGateway, S::User},
    Row{E::MigrateToEmail, "MigrateToEmail", "/user/migrateemail/v3", H::DialerGateway, S::Authorization},
    Row{E::MigrateToken, "MigrateToken", "/user/importtoken", H::DialerGateway, S::Authorization},
    Row{E::SourceLocation, "SourceLocation", "/ip2location", H::FusionAuth, S::None},
    Row{E::DownloadUpdateQA, "DownloadUpdateQA", "/mac-2.0/packages/QA/VORLANVPN.pkg", H::S3, S::None},
    Row{E::DownloadUpdateAlpha, "DownloadUpdateAlpha", "/mac-2.0/packages/Alpha/VORLANVPN.pkg", H::S3,
        S::None},
    Row{E::DownloadUpdateBeta, "DownloadUpdateBeta", "/mac-2.0/packages/Beta/VORLANVPN.pkg", H::S3, S::None},
    Row{E::DownloadUpdate, "DownloadUpdate", "/macOS/VORLANVPN.pkg", H::S3, S::None},
    Row{E::UserInfo, "UserInfo", "/oauth2/userinfo", H::FusionAuth, S::FAUser},
    Row{E::UserInfo1, "UserInfo1", "/user/profile", H::FusionAuth, S::None},
    Row{E::authToken, "authToken", "/auth/token", H::FusionAuth, S::None},
    Row{E::AppSignup, "AppSignup", "/app/signup", H::FusionAuth, S::Authorization},
    Row{E::ForgetPassword, "ForgetPassword", "/forgot/password", H::FusionAuth, S::Authorization},
    Row{E::OtpUser, "OtpUser", "/auth/otp/user", H::FusionAuth, S::Authorization},
    Row{E::OtpLogin, "OtpLogin", "/auth/otp/login", H::FusionAuth, S::Authorization},
    Row{E::OtpResend, "OtpResend", "/auth/otp/resend", H::FusionAuth, S::Authorization},
    Row{E::OtpVerify, "OtpVerify", "/auth/otp/verify", H::FusionAuth, S::Authorization},
    Row{E::DownloadRemoteConfig, "DownloadRemoteConfig", "/mac-2.0/assets/v1/remoteconfig",
        H::RemoteConfiguration, S::None},
};

// Profile has the value 2 and so reads the third row. There is no bounds check: a case added at
// the end of the enum without a row would read past the array.
const Row &row(Endpoint endpoint) {
    return kRows[static_cast<size_t>(endpoint)];
}

} // namespace

const std::vector<Endpoint> &allEndpoints() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<Endpoint> all = [] {
        std::vector<Endpoint> list;
        for (const Row &r : kRows)
            list.push_back(r.endpoint);
        return list;
    }();
    return all;
}

// The table's text is plain ASCII, so the Latin-1 conversion loses nothing. The path has no host
// part; host() tells which server role it belongs to.
QString rawValue(Endpoint endpoint) {
    return QString::fromLatin1(row(endpoint).path);
}

// Comparing whole strings matters because some paths begin with another one: "/user/profile" is
// UserInfo1, while "/user/profile/v3" is Profile. The comparison is case-sensitive, and a trailing
// slash or query text gives no value.
std::optional<Endpoint> endpointFromRawValue(const QString &path) {
    for (const Row &r : kRows) {
        if (path == QLatin1String(r.path)) return r.endpoint;
    }
    return std::nullopt;
}

QString caseName(Endpoint endpoint) {
    return QString::fromLatin1(row(endpoint).name);
}
Host host(Endpoint endpoint) {
    return row(endpoint).host;
}
AccessTokenScope scope(Endpoint endpoint) {
    return row(endpoint).scope;
}

// These strings are matched again by scopeFromRawValue, so each scope needs a different one. User
// and FAUser are easy to mix up: the first is "dialer-api/user", the second plain "user". None has
// no text at all.
QString rawValue(AccessTokenScope scope) {
    switch (scope) {
    case S::User:
        return QStringLiteral("dialer-api/user");
    case S::Authorization:
        return QStringLiteral("dialer-api/authorization");
    case S::Device:
        return QStringLiteral("dialer-api/device");
    case S::FAUser:
        return QStringLiteral("user");
    case S::None:
        return QString();
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new scope lacks a case.
    return QString();
}

const std::vector<AccessTokenScope> &allScopes() {
    // Written by hand, unlike the endpoint list. A scope left out here still converts to text, but
    // scopeFromRawValue can no longer find it.
    static const std::vector<AccessTokenScope> all{S::User, S::Authorization, S::Device, S::FAUser, S::None};
    return all;
}

// Converts each listed scope to text and compares, so both directions share one set of strings. An
// empty string gives None, which is a scope, whereas unknown text gives no value; callers need to
// tell the two apart.
std::optional<AccessTokenScope> scopeFromRawValue(const QString &text) {
    for (AccessTokenScope s : allScopes()) {
        if (rawValue(s) == text) return s;
    }
    return std::nullopt;
}

// Gives the name of the server role, not an address that could be put into a URL. The names repeat
// the enum cases by hand, so renaming a case does not change the text.
QString caseName(Host host) {
    switch (host) {
    case H::DialerGateway:
        return QStringLiteral("DialerGateway");
    case H::S3:
        return QStringLiteral("S3");
    case H::RemoteConfiguration:
        return QStringLiteral("RemoteConfiguration");
    case H::FusionAuth:
        return QStringLiteral("FusionAuth");
    }
    return QString();
}

} // namespace vorlan::api

#pragma once
// The operations of the operator's API, the server roles that answer them and
// the token scopes the interceptor is given. Constant, compiled-in tables.
#include <QString>
#include <optional>
#include <vector>

namespace vorlan::api {

enum class Endpoint {
    Login,
    Password,
    Profile,
    SubmitTicket,
    CheckSurvey,
    EmailSignUp,
    VerifyEmail,
    RegisterPushToken,
    PushToken,
    CheckDedicatedIPStatus,
    KillDedicatedIPSession,
    CheckUpdateMac,
    CheckUpdateiOS,
    ReferAFriend,
    UpdateClientEmail,
    GetPublicIpAddress,
    DedicatedIp,
    KillDedicatedSession,
    DesiredOutcome,
    PortForwarding,
    FirebaseToken,
    AccountStatus,
    OtherDevices,
    ReadNotification,
    DeleteNotification,
    MigrateToEmail,
    MigrateToken,
    SourceLocation,
    DownloadUpdateQA,
    DownloadUpdateAlpha,
    DownloadUpdateBeta,
    DownloadUpdate,
    UserInfo,
    UserInfo1,
    authToken,
    AppSignup,
    ForgetPassword,
    OtpUser,
    OtpLogin,
    OtpResend,
    OtpVerify,
    DownloadRemoteConfig,
};

enum class Host { DialerGateway, S3, RemoteConfiguration, FusionAuth };

enum class AccessTokenScope { User, Authorization, Device, FAUser, None };

// Every case, in declaration order.
const std::vector<Endpoint> &allEndpoints();

// The path of the operation (its raw value).
QString rawValue(Endpoint endpoint);
// Exact match of the whole path; anything else gives no case.
std::optional<Endpoint> endpointFromRawValue(const QString &path);
// The case name, e.g. "ReferAFriend".
QString caseName(Endpoint endpoint);
Host host(Endpoint endpoint);
AccessTokenScope scope(Endpoint endpoint);

QString rawValue(AccessTokenScope scope);
std::optional<AccessTokenScope> scopeFromRawValue(const QString &text);
const std::vector<AccessTokenScope> &allScopes();

QString caseName(Host host);

} // namespace vorlan::api

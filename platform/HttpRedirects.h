#pragma once
// The one redirect rule of every HTTP client of the application. A request
// (it may carry tokens, and what comes back is taken as its server's answer)
// follows a redirect only to the same scheme, host and port. A download
// carries nothing secret and may be served from elsewhere, but only over
// HTTPS.
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vorlan::platform {

// Every request of this manager that sets no rule of its own: same origin only.
void followSameOriginOnly(QNetworkAccessManager &manager);
// This request: same origin only, whatever its manager's rule.
void followSameOriginOnly(QNetworkRequest &request);
// A download: set before sending, then guard the reply it gives. A redirect
// to anything but https aborts it (error OperationCanceledError; the reply's
// property "vorlanRefusedRedirect" holds the refused address).
void followDownloadRedirects(QNetworkRequest &request);
void guardDownloadRedirects(QNetworkReply *reply);

inline constexpr const char *kRefusedRedirectProperty = "vorlanRefusedRedirect";

} // namespace vorlan::platform

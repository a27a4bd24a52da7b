/*
 * Runs a node identity provider as a child process and walks its sign-in pages without a real
 * browser. start() checks the prerequisites, launches the server script and reads the port from
 * its output, which base() then builds on. driveLoginBrowser() is independent of that object: it
 * needs only a URL, and loops over redirects and forms until one redirect leads to the app's own
 * scheme.
 */
#include "testing/oidc/OidcPeer.h"

#include "testing/TestSupport.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

namespace vorlan::testing {

namespace {
QString providerDir() {
    return sourceDir() + QStringLiteral("/testing/oidc");
}
} // namespace

OidcTestProvider::~OidcTestProvider() {
    stop();
}

std::optional<QString> OidcTestProvider::unavailableReason() {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not installed (needed for the oidc-provider test peer)");
    if (!QFileInfo::exists(providerDir() + QStringLiteral("/node_modules/oidc-provider/package.json")))
        return QStringLiteral("oidc-provider is not installed: run npm ci in testing/oidc");
    return std::nullopt;
}

bool OidcTestProvider::start(const QString &redirectUri, QString *error) {
    // Returns false so that each failing step can report and leave in one statement; the caller
    // may pass no error string.
    const auto fail = [error](const QString &why) {
        if (error) *error = why;
        return false;
    };
    if (auto reason = unavailableReason()) return fail(*reason);
    process_.setWorkingDirectory(providerDir());
    process_.setProgram(QStandardPaths::findExecutable(QStringLiteral("node")));
    process_.setArguments({QStringLiteral("server.mjs"), QStringLiteral("--redirect"), redirectUri});
    process_.start();
    if (!process_.waitForStarted(10000)) return fail(QStringLiteral("node did not start"));
    QByteArray output;
    // Output can arrive in pieces, so the text is collected and must end in a newline before it is
    // parsed: "LISTENING 41" followed later by "237" would otherwise be read as port 41.
    const bool listening = spinUntil(
        [&] {
            output += process_.readAllStandardOutput();
            return output.contains("LISTENING ") && output.endsWith('\n');
        },
        std::chrono::seconds(20));
    if (!listening) {
        stop();
        return fail(QStringLiteral("the provider did not report its port: ") + QString::fromUtf8(output));
    }
    // Without a match the capture is empty and converts to 0, which the next line turns into a
    // failure.
    port_ = QRegularExpression(QStringLiteral("LISTENING (\\d+)")).match(QString::fromUtf8(output)).captured(1).toInt();
    return port_ > 0 || fail(QStringLiteral("the provider printed no port"));
}

// Harmless when nothing runs, so the destructor can call it after a failed start or an earlier
// stop().
void OidcTestProvider::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

std::optional<QUrl> driveLoginBrowser(QUrl url, const QString &redirectScheme, const QString &login,
                                      const QString &password, int *lastStatus) {
    // One manager serves all the steps because its cookie jar carries the provider's session from
    // page to page.
    QNetworkAccessManager browser;
    std::optional<QByteArray> form;
    for (int step = 0; step < 16; ++step) {
        QNetworkRequest request(url);
        // Redirects are followed by hand, since the last one goes to the app's scheme, which must
        // be returned and not fetched.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(10000);
        QNetworkReply *reply;
        if (form) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
            reply = browser.post(request, *form);
        } else {
            reply = browser.get(request);
        }
        // Cleared once sent, so a redirect after a form post is followed with a GET.
        form.reset();
        if (!spinUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(15))) return std::nullopt;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status >= 300 && status < 400) {
            const QUrl next = url.resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location"))));
            if (next.scheme() == redirectScheme) return next;
            url = next;
            continue;
        }
        // Reads 0 when the request ended without an HTTP answer, for example on a refused
        // connection.
        if (lastStatus) *lastStatus = status;
        if (status != 200) return std::nullopt;
        // Both patterns rely on the page's exact markup: double quotes, and name directly before
        // value in the prompt field. A page without either ends the walk.
        const auto action = QRegularExpression(QStringLiteral(R"re(action="([^"]+)")re")).match(QString::fromUtf8(body));
        const auto prompt =
            QRegularExpression(QStringLiteral(R"re(name="prompt" value="(\w+)")re")).match(QString::fromUtf8(body));
        if (!action.hasMatch() || !prompt.hasMatch()) return std::nullopt;
        QUrlQuery fields;
        fields.addQueryItem(QStringLiteral("prompt"), prompt.captured(1));
        // Any other prompt, such as consent, is accepted by posting its name alone.
        if (prompt.captured(1) == QStringLiteral("login")) {
            fields.addQueryItem(QStringLiteral("login"), login);
            fields.addQueryItem(QStringLiteral("password"), password);
        }
        form = fields.toString(QUrl::FullyEncoded).toUtf8();
        url = url.resolved(QUrl(action.captured(1)));
    }
    // Sixteen requests, redirects and posts included, passed without reaching the app's scheme;
    // the limit keeps a redirect loop from running on.
    return std::nullopt;
}

} // namespace vorlan::testing

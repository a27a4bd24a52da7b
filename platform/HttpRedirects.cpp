/*
 * Sets the redirect policy on managers and requests, and decides for a download's reply whether to
 * follow the redirect it was offered.
 */
#include "platform/HttpRedirects.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vorlan::platform {

void followSameOriginOnly(QNetworkAccessManager &manager) {
    manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

void followSameOriginOnly(QNetworkRequest &request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

void followDownloadRedirects(QNetworkRequest &request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
}

void guardDownloadRedirects(QNetworkReply *reply) {
    // The user-verified policy holds the redirect until redirectAllowed is emitted.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !target.host().isEmpty()) {
            emit reply->redirectAllowed();
            return;
        }
        // Set before abort(), which emits finished at once, so finished handlers can already read
        // the refused address.
        reply->setProperty(kRefusedRedirectProperty, target);
        reply->abort();
    });
}

} // namespace vorlan::platform

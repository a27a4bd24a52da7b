#include "app/support/WebPage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSslCertificate>
#include <QSslError>
#include <QSurfaceFormat>
#include <QWebEngineCertificateError>
#include <unistd.h>

// QtGui's own setter of the context all others share with (exported, not
// in its public headers); the attribute Qt::AA_ShareOpenGLContexts uses it.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace vorlan::support {

void prepareWebEngine() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance()) {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return;
    }
    // Loaded after the application object (the application's web pages
    // module): the engine needs the shared context the attribute would have
    // made at start, so it is made now. Kept to the end of the process, as
    // the engine may use it while it shuts down.
    if (!QOpenGLContext::globalShareContext() &&
        qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        auto *context = new QOpenGLContext;
        context->setFormat(QSurfaceFormat::defaultFormat());
        if (!context->create()) qWarning("[Support] no OpenGL context for the web pages");
        qt_gl_set_global_share_context(context);
    }
}

bool trustedByApplication(const QWebEngineCertificateError &error) {
    if (error.type() != QWebEngineCertificateError::CertificateAuthorityInvalid) return false;
    const QList<QSslCertificate> chain = error.certificateChain();
    if (chain.isEmpty()) return false;
    return QSslCertificate::verify(chain, error.url().host()).isEmpty();
}

SupportWebPage::SupportWebPage(QObject *parent) : QWebEnginePage(parent) {
    acceptTrustedCertificates();
}

SupportWebPage::SupportWebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent) {
    acceptTrustedCertificates();
}

void SupportWebPage::acceptTrustedCertificates() {
    prepareWebEngine();
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError &error) {
        auto copy = error;
        if (trustedByApplication(copy))
            copy.acceptCertificate();
        else
            copy.rejectCertificate();
    });
}

bool SupportWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    if (policy_) return policy_(url, type, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

} // namespace vorlan::support

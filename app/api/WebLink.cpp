/*
 * Adds the application's details to the URLs of the web pages it opens and keeps the name of the
 * look being shown. That name sits behind a mutex, so it can be set and read from different
 * threads. Links take their theme from the environment's hook and not directly from the stored
 * name. On both routes, anything other than "dark" counts as "light".
 */
#include "app/api/WebLink.h"

#include "app/api/ApiEnvironment.h"

#include <QMutex>
#include <QUrlQuery>

namespace vorlan::api {
namespace {
QMutex shownThemeLock;
QString shownTheme = QStringLiteral("light");
} // namespace

void setShownThemeName(const QString &name) {
    QMutexLocker lock(&shownThemeLock);
    shownTheme = name == QLatin1String("dark") ? name : QStringLiteral("light");
}

QString shownThemeName() {
    QMutexLocker lock(&shownThemeLock);
    return shownTheme;
}

QString currentThemeName() {
    const QString name = ApiEnvironment::current().currentThemeName();
    return name == QLatin1String("dark") ? name : QStringLiteral("light");
}

QString encodeQueryComponent(const QString &text) {
    // The listed characters stay literal while '&', '=', '+' and '#' are escaped: "a+b c" becomes
    // "a%2Bb%20c".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!$'()*,;:@/?")));
}

QUrl appendingAppParameters(const QUrl &url) {
    if (!url.isValid()) return url;
    const ApiEnvironment env = ApiEnvironment::current();
    const QString version = env.versionAndBuild();
    QUrlQuery query(url);
    const std::pair<QString, QString> added[] = {
        {QStringLiteral("version"), version},
        {QStringLiteral("platform"), QStringLiteral("mac")},
        {QStringLiteral("utm_medium"), QStringLiteral("apps")},
        {QStringLiteral("utm_source"), QStringLiteral("mac")},
        {QStringLiteral("utm_campaign"), version},
        {QStringLiteral("theme"), currentThemeName()},
        {QStringLiteral("locale"), env.preferredLanguageCode()},
    };
    // addQueryItem appends and never replaces, so a URL that already has a "theme" item ends up
    // with two. Values go in already encoded: "2.1.0 (57)" is added as "2.1.0%20(57)".
    for (const auto &[name, value] : added)
        query.addQueryItem(encodeQueryComponent(name), encodeQueryComponent(value));
    QUrl out = url;
    out.setQuery(query);
    return out.isValid() ? out : url;
}

} // namespace vorlan::api

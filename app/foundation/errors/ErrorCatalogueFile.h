#pragma once
// The JSON resource "error": domain -> (code text -> entry), six text keys per
// entry, all required. Decoding is all or nothing.
#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <map>

namespace vorlan::errors {

struct LocalError {
    QString title;
    QString message;
    QString url;
    QString action;
    QString primaryCta;
    QString secondaryCta;
};

using ErrorCatalogueFile = std::map<QString, std::map<QString, LocalError>>;

inline const QString kCatalogueErrorDomain = QStringLiteral("ErrorCatalogue");

// A clear error naming the place of the first fault when the data is not a
// complete catalogue.
Result<ErrorCatalogueFile> decodeErrorCatalogue(const QByteArray &json);

// A code key as an integer: optional "+" or "-" then decimal digits only;
// anything else, or a value that does not fit, gives 0.
qint64 parseErrorCode(const QString &text);

// The template's message with `codeText` in its one placeholder. The message
// is data, never a format: only "%@" (or "%1$@") is replaced, once, and "%%"
// reads as "%"; any other "%" sequence stays as written.
QString fillTemplate(const QString &message, const QString &codeText);

} // namespace vorlan::errors

#pragma once
// Keyed archives (stands in for the keyed archiver): the binary property-list
// format with "$archiver", "$version", "$top" and "$objects", built with libplist.
//
// Values are QVariant trees: bool, qint64, double, QString, QByteArray,
// QDateTime, QVariantList (NSArray), QVariantMap (NSDictionary with text keys),
// an invalid QVariant for nil, and ArchivedObject for an instance of a class of
// our own (its encoded fields by key). Decoding is always "secure": every class
// met in the archive must be in the allow list, or decoding fails.
#include "platform/Error.h"

#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vorlan::platform {

struct ArchivedObject {
    QString className;  // "$classname", e.g. "PersonalizeServer"
    QVariantMap fields; // the keys the object encoded, with their values
    bool operator==(const ArchivedObject &) const = default;
};

class KeyedArchive {
public:
    static constexpr const char *kErrorDomain = "KeyedArchive";
    enum ErrorCode { Corrupt = 4864, ClassNotAllowed = 4865, EncodeFailed = 4866 };

    // Archives `root`. Fails for values of kinds that cannot be archived.
    static Result<QByteArray> archive(const QVariant &root);

    // Decodes the root object. `allowedClasses` names every class the archive
    // may contain, containers included ("NSDictionary", "NSArray", "NSString",
    // "NSNumber", "NSData", "NSDate", mutable variants counting as their base),
    // plus the class names of ArchivedObjects. Corrupt, truncated or cyclic
    // archives and disallowed classes give an error, never a crash.
    static Result<QVariant> unarchive(const QByteArray &data, const QSet<QString> &allowedClasses);
};

} // namespace vorlan::platform

Q_DECLARE_METATYPE(vorlan::platform::ArchivedObject)

/*
 * Translates country names by way of their English names: a code leads to an English name in the
 * ISO list, and that name is the key into the language's message catalogue. Both files are read on
 * first need and kept for the life of the process in tables shared by all callers under one mutex.
 * Every failure along the way ends as an empty text, which the two public functions turn back into
 * the name they were given.
 */
#include "app/foundation/CountryNames.h"

#include "app/foundation/i18n/PrivateBundle.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <map>
#include <mutex>
#include <utility>

namespace vorlan::foundation {
namespace {

// A GNU message catalogue: its original → translated texts.
QHash<QString, QString> readCatalogue(const QString &path) {
    QHash<QString, QString> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    const QByteArray data = file.readAll();
    // Shorter data cannot hold the catalogue's 28-byte header, and the magic number below is read
    // without a further size check.
    if (data.size() < 28) return out;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint32 magic = qFromLittleEndian<quint32>(bytes);
    // The file may have either byte order. The order in which the magic number comes out right is
    // used for every later word.
    const bool little = magic == 0x950412de;
    if (!little && qFromBigEndian<quint32>(bytes) != 0x950412de) return out;
    // Returns -1 for a word outside the file. Real words are unsigned 32-bit values widened to 64
    // bits, so they never look negative and the sums below do not overflow.
    const auto word = [&](qint64 at) -> qint64 {
        if (at < 0 || at + 4 > data.size()) return -1;
        return little ? qFromLittleEndian<quint32>(bytes + at) : qFromBigEndian<quint32>(bytes + at);
    };
    const qint64 count = word(8), originals = word(12), translations = word(16);
    if (count < 0 || originals < 0 || translations < 0) return out;
    // Each table entry is 8 bytes, a length followed by an offset: entry 2 of a table at 28 has
    // its length at 44 and its offset at 48.
    const auto text = [&](qint64 table, qint64 i) -> std::optional<QString> {
        const qint64 length = word(table + 8 * i), offset = word(table + 8 * i + 4);
        if (length < 0 || offset < 0 || offset + length > data.size()) return std::nullopt;
        return QString::fromUtf8(data.constData() + offset, length);
    };
    for (qint64 i = 0; i < count; ++i) {
        const auto original = text(originals, i);
        const auto translated = text(translations, i);
        // A broken entry ends the reading, but the pairs gathered before it are kept.
        if (!original || !translated) break;
        // The entry with an empty original is the catalogue's own header, not a name; an empty
        // translation means untranslated.
        if (!original->isEmpty() && !translated->isEmpty()) out.insert(*original, *translated);
    }
    return out;
}

// alpha-2 → the name a person uses (the common name where the list has one).
QHash<QString, QString> readIsoNames(const QString &path) {
    QHash<QString, QString> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    // Unreadable JSON or a missing list becomes an empty array here, so the result is simply
    // empty.
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("3166-1")).toArray();
    for (const QJsonValue &entry : entries) {
        const QJsonObject o = entry.toObject();
        const QString common = o.value(QStringLiteral("common_name")).toString();
        out.insert(o.value(QStringLiteral("alpha_2")).toString(),
                   common.isEmpty() ? o.value(QStringLiteral("name")).toString() : common);
    }
    return out;
}

// What has been read for one source: names by upper-case code, and one catalogue per language.
struct Tables {
    QHash<QString, QString> names;
    std::map<QString, QHash<QString, QString>> catalogues;
};

} // namespace

namespace {

// The country's English name and its name in `language` (empty when either is unknown).
std::pair<QString, QString> countryNames(const QString &code, const QString &language, const CountryNameSource &source) {
    // The language the texts are looked up in (none attached: the standard one).
    const QString lang =
        language.isEmpty() ? i18n::PrivateBundle::main().attachedLanguage().value_or(QString()) : language;
    // English needs no lookup, so it yields empty names and the callers keep their own text.
    if (lang.isEmpty() || lang == QLatin1String("en") || code.size() != 2) return {};
    static std::mutex mutex;
    static std::map<QString, Tables> bySource; // keyed by the list's path
    // Held through the file reads as well, so a second caller waits for the tables instead of
    // filling them at the same time.
    std::lock_guard lock(mutex);
    // The key joins both paths, so sources that differ in either one get separate tables.
    Tables &tables = bySource[source.isoJson + QLatin1Char('|') + source.catalogue];
    // An empty list is read again on the next call, whereas a catalogue is stored even when empty
    // and is not read twice.
    if (tables.names.isEmpty()) tables.names = readIsoNames(source.isoJson);
    auto catalogue = tables.catalogues.find(lang);
    if (catalogue == tables.catalogues.end())
        catalogue = tables.catalogues.emplace(lang, readCatalogue(source.catalogue.arg(lang))).first;
    const QString english = tables.names.value(code.toUpper());
    // With "de" and "DE", a list naming the country "Germany" makes "Germany" the key whose
    // translation is returned.
    return {english, english.isEmpty() ? QString() : catalogue->second.value(english)};
}

} // namespace

QString localizedCountryName(const QString &code, const QString &fallback, const QString &language,
                             const CountryNameSource &source) {
    const QString translated = countryNames(code, language, source).second;
    return translated.isEmpty() ? fallback : translated;
}

QString localizedIfCountryName(const QString &code, const QString &name, const QString &language,
                               const CountryNameSource &source) {
    const auto [english, translated] = countryNames(code, language, source);
    // Names are compared without regard to case. A city name does not match the country's English
    // name and stays as it is.
    return !translated.isEmpty() && name.compare(english, Qt::CaseInsensitive) == 0 ? translated : name;
}

} // namespace vorlan::foundation

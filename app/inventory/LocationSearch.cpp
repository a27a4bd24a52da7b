/*
 * Turns typed text and the active filters into the part of a location list to show. The text is
 * cleaned, folded to a form without case or accents, and looked up in one long string built from
 * the locations' folded names and codes; locations that match the text then go through the filter
 * predicate. The filters travel as predicate text, joined in one function and compiled back into
 * getter comparisons in another, so both must agree on the syntax. The index's string, offsets and
 * kept matches are caches that const searches rewrite, so calls on one index must not overlap.
 */
#include "app/inventory/LocationSearch.h"

#include <QStringList>
#include <QStringMatcher>
#include <algorithm>
#include <QTextBoundaryFinder>

namespace vorlan::inventory {
namespace {

// Judges a whole user-perceived character by its first code point. Only ASCII digits pass, while
// letters of any script do.
bool isAllowedStart(char32_t c) {
    if (c == U' ') return true;
    if (c >= U'0' && c <= U'9') return true;
    return QChar::isLetter(c);
}

bool isMark(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

bool isAscii(const QString &text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

using BoolGetter = bool (Server::*)() const;

// Keys are compared exactly, case included. Returning a member pointer means the key is looked up
// once at compile time, and each location then costs just a call.
std::optional<BoolGetter> booleanProperty(const QString &key) {
    if (key == QLatin1String("p2p")) return &Server::p2p;
    if (key == QLatin1String("favorite")) return &Server::favorite;
    if (key == QLatin1String("isVirtual")) return &Server::isVirtual;
    if (key == QLatin1String("isStreaming")) return &Server::isStreaming;
    if (key == QLatin1String("quantumResistant")) return &Server::quantumResistant;
    return std::nullopt;
}

} // namespace

FilterTable defaultFilterTable() {
    return FilterTable{{0, FilterStructure{false, QStringLiteral("p2p"), QStringLiteral("p2p == true")}}};
}

QString filterPredicateFormat(const FilterTable &filters) {
    QStringList active;
    // A QMap iterates in key order, so the same active filters give the same text.
    for (const FilterStructure &filter : filters)
        if (filter.status) active.append(filter.filterString);
    const QString joined = active.join(QStringLiteral(" AND "));
    // With no filter on, the joined text is empty and the result stays empty, which search() takes
    // as no filter at all. Wrapping it anyway would give "()", which does not compile and so
    // matches nothing.
    if (joined.size() < 2) return QString();
    return QLatin1Char('(') + joined + QLatin1Char(')');
}

QString cleanSearchText(const QString &text) {
    QString out;
    int kept = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The limit counts kept clusters, not UTF-16 units, so 50 accented letters may take more than
    // 50 QChars. A dropped cluster uses up none of the limit, and `continue` still moves `start`
    // on.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1 && kept < kSearchTextLimit;
         start = end, end = graphemes.toNextBoundary()) {
        // UCS-4 makes a letter outside the basic plane one point rather than two surrogates, which
        // the category tests could not classify.
        const QList<uint> points = QStringView(text).mid(start, end - start).toUcs4();
        if (points.isEmpty() || !isAllowedStart(points.first())) continue;
        // For anything but a letter just the first point survives: a keycap "1" (digit, variation
        // selector, enclosing mark) becomes a plain "1".
        QString cluster;
        cluster.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&points.first()), 1));
        // A letter keeps its accents; anything else joined to it goes.
        if (QChar::isLetter(points.first()))
            for (qsizetype i = 1; i < points.size(); ++i)
                if (isMark(points[i]))
                    cluster.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&points[i]), 1));
        out.append(cluster);
        ++kept;
    }
    return out;
}

QString foldForSearch(const QString &text) {
    // ASCII text has no marks to strip and lowercases to the same result as case folding, so the
    // costly decomposition is skipped.
    if (isAscii(text)) return text.toLower();
    // Decomposition makes accents separate points that can be dropped: "Zürich" becomes "Zu",
    // U+0308, "rich", then "Zurich", then "zurich". Spacing and enclosing marks stay, as just the
    // non-spacing category is removed.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString stripped;
    stripped.reserve(decomposed.size());
    const QList<uint> points = decomposed.toUcs4();
    for (uint point : points)
        if (QChar::category(point) != QChar::Mark_NonSpacing)
            stripped.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&point), 1));
    return stripped.toCaseFolded();
}

std::optional<LocationPredicate> LocationPredicate::compile(const QString &format) {
    QString body = format.trimmed();
    if (body.size() < 2 || !body.startsWith(QLatin1Char('(')) || !body.endsWith(QLatin1Char(')')))
        return std::nullopt;
    body = body.mid(1, body.size() - 2);
    LocationPredicate predicate;
    for (const QString &term : body.split(QStringLiteral(" AND "))) {
        const QStringList sides = term.split(QStringLiteral("=="));
        // An empty body splits into one empty term with a single side, so "()" is rejected here.
        // One bad term rejects the whole format rather than being skipped, which would widen the
        // result.
        if (sides.size() != 2) return std::nullopt;
        const auto getter = booleanProperty(sides[0].trimmed());
        const QString value = sides[1].trimmed();
        if (!getter || (value != QLatin1String("true") && value != QLatin1String("false")))
            return std::nullopt;
        predicate.terms_.emplace_back(*getter, value == QLatin1String("true"));
    }
    return predicate;
}

bool LocationPredicate::matches(const Server &server) const {
    for (const auto &[getter, wanted] : terms_)
        if ((server.*getter)() != wanted) return false;
    return true;
}

SearchIndex::SearchIndex(std::optional<QList<ServerPtr>> source) : source_(std::move(source)) {
    fold();
}

void SearchIndex::fold() const {
    revision_ = Server::nameRevision();
    // Kept matches are indexes found in the old text, so they must go whenever the text is
    // rebuilt.
    kept_.clear();
    folded_.clear();
    starts_.clear();
    if (!source_) return;
    starts_.reserve(size_t(source_->size()) + 1);
    for (const ServerPtr &server : *source_) {
        // A null entry still gets an offset and a lone separator, which keeps offsets and source
        // indexes in step.
        starts_.push_back(folded_.size());
        // Search text is letters, digits and spaces: never the separators.
        if (server) folded_ += foldForSearch(server->name()) + QChar(1) + foldForSearch(server->code());
        folded_ += QChar(2);
    }
    // The closing offset lets the last location's part be measured like the others. Parts
    // "rome\x01rm\x02" and "oslo\x01os\x02" give offsets 0, 8 and 16.
    starts_.push_back(folded_.size());
    folded_.squeeze();
}

std::optional<QList<ServerPtr>> SearchIndex::search(const QString &cleanedText,
                                                    const QString &filterFormat) const {
    if (!source_) return std::nullopt;
    std::optional<LocationPredicate> predicate;
    if (!filterFormat.isEmpty()) {
        predicate = LocationPredicate::compile(filterFormat);
        if (!predicate) {
            qWarning("[LocationSearch] filter \"%s\" is not understood; nothing matches",
                     qUtf8Printable(filterFormat));
            return QList<ServerPtr>{};
        }
    }
    const auto accept = [&](QList<ServerPtr> &out, const ServerPtr &server) {
        if (server && (!predicate || predicate->matches(*server))) out.append(server);
    };
    QList<ServerPtr> out;
    const QString query = foldForSearch(cleanedText);
    if (query.isEmpty()) {
        out.reserve(source_->size());
        for (const ServerPtr &server : *source_)
            accept(out, server);
        return out;
    }
    // Names are checked for changes just before a text lookup; the branch for an empty query reads
    // the source directly and needs no folded text.
    if (revision_ != Server::nameRevision()) fold();
    // Filters are applied after the text match, so kept matches do not depend on them and survive
    // a filter change. The returned reference points into the cache and is valid until the next
    // lookup or refold.
    for (int i : matches(query))
        accept(out, (*source_)[i]);
    return out;
}

const std::vector<int> &SearchIndex::matches(const QString &query) const {
    constexpr size_t kKeep = 8;
    // The narrowest kept text the query contains (itself, when kept).
    const Kept *from = nullptr;
    // A location holding the query also holds every piece of it, so the matches of a contained
    // text are a complete candidate list. For "berl" with "be" and "ber" kept, "ber" is chosen as
    // the longer and usually narrower one.
    for (const Kept &k : kept_)
        if (query.contains(k.query) && (!from || k.query.size() > from->query.size())) from = &k;
    if (from && from->query == query) return from->matches;

    Kept found{query, {}};
    const QStringMatcher matcher(query);
    if (from) {
        for (int i : from->matches) {
            const size_t at = size_t(i);
            if (matcher.indexIn(QStringView(folded_).sliced(starts_[at], starts_[at + 1] - starts_[at])) >= 0)
                found.matches.push_back(i);
        }
    } else {
        // With offsets 0, 8 and 16, "os" is found at 8; the first offset above that is 16, at
        // position 2, so the location is 1. Resuming at 16 skips the second "os" at 13, so no
        // location is listed twice and the order stays ascending.
        for (qsizetype at = matcher.indexIn(folded_, 0); at >= 0;) {
            // The location whose part holds the match, then on past its part.
            const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
            found.matches.push_back(int(next - starts_.begin()) - 1);
            at = matcher.indexIn(folded_, *next);
        }
    }
    // Eviction is by age of insertion, since a repeated query does not move its entry. Changing
    // the vector invalidates `from`, which must not be used from here on.
    if (kept_.size() == kKeep) kept_.erase(kept_.begin());
    kept_.push_back(std::move(found));
    return kept_.back().matches;
}

SearchOutcome applySearchAndFilters(const SearchIndex &index, const QString &searchText,
                                    const FilterTable &filters) {
    const QString cleaned = cleanSearchText(searchText);
    return {cleaned, index.search(cleaned, filterPredicateFormat(filters))};
}

} // namespace vorlan::inventory

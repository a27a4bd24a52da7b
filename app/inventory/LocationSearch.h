#pragma once
// Search and filter of the location lists (the logic the list models run on
// each keystroke and filter change): the cleaning of the search text, the
// filter predicate text built from the active filters, and the match of each
// location by name or code, ignoring case and diacritics.
#include "app/inventory/model/Server.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vorlan::inventory {

// One optional filter of a list model (CountriesModel.FilterStructure).
struct FilterStructure {
    bool status = false;  // the filter is on
    QString name;         // sent with analytics
    QString filterString; // predicate text, e.g. "p2p == true"
    bool operator==(const FilterStructure &) const = default;
};
using FilterTable = QMap<int, FilterStructure>;

// Key 0 = {off, "p2p", "p2p == true"}.
FilterTable defaultFilterTable();

// "(" + the active filters' texts joined by " AND " + ")", or empty.
QString filterPredicateFormat(const FilterTable &filters);

inline constexpr int kSearchTextLimit = 50; // characters a search field keeps

// Keeps spaces, letters (of any script, with their combining marks) and the
// ASCII digits, drops everything else (punctuation, quotes, symbols), and
// keeps at most 50 characters (user-perceived characters, so a letter with
// its accent counts once).
QString cleanSearchText(const QString &text);

// The form both sides of a match are compared in: case folded, diacritics
// removed (Zürich, ZURICH and zurich fold alike).
QString foldForSearch(const QString &text);

// A filter predicate text compiled to a test. Understands what the filters
// produce: "(" key "==" true|false [AND …] ")" over the Boolean properties
// p2p, favorite, isVirtual, isStreaming and quantumResistant. Anything else
// does not compile.
class LocationPredicate {
public:
    static std::optional<LocationPredicate> compile(const QString &format);
    bool matches(const Server &server) const;

private:
    std::vector<std::pair<bool (Server::*)() const, bool>> terms_;
};

// The folded names and codes of one source list, made once per list so a
// keystroke only compares: all of them in one text, each location's part
// "name\x01code\x02", searched in one pass (no walk over the locations,
// which would cost a cache miss each at 100,000 cities). The matches of the
// last few texts are kept: typing on only narrows the matches of a text the
// new one contains, and deleting again finds its text's matches kept. After a
// rename of any location the text is made again.
class SearchIndex {
public:
    explicit SearchIndex(std::optional<QList<ServerPtr>> source = std::nullopt);

    const std::optional<QList<ServerPtr>> &source() const { return source_; }
    // The source's locations matching `cleanedText` (none: all) and the
    // filter format (empty: none), in source order. Absent source: absent.
    // A filter format that does not compile matches nothing.
    std::optional<QList<ServerPtr>> search(const QString &cleanedText, const QString &filterFormat) const;

private:
    void fold() const;
    // The locations whose part holds `query` (folded, not empty), by index.
    const std::vector<int> &matches(const QString &query) const;

    std::optional<QList<ServerPtr>> source_;
    mutable QString folded_;
    mutable std::vector<qsizetype> starts_; // by location, then the text's end
    mutable quint64 revision_ = 0;
    struct Kept {
        QString query;
        std::vector<int> matches;
    };
    mutable std::vector<Kept> kept_; // the latest last
};

// The model's search in one call: cleans `searchText` (the cleaned text is
// what the search field should show afterwards) and searches `source`.
struct SearchOutcome {
    QString cleanedText;
    std::optional<QList<ServerPtr>> content;
};
SearchOutcome applySearchAndFilters(const SearchIndex &index, const QString &searchText,
                                    const FilterTable &filters);

} // namespace vorlan::inventory

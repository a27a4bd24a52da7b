// Search text cleaning, folding, filter predicates and the search itself.
#include "app/inventory/LocationSearch.h"

#include <gtest/gtest.h>

namespace vorlan::inventory {
namespace {

// The id and the code are set apart so that a test can give a server a code its name does not
// contain and see which of the two was matched.
ServerPtr named(const QString &id, const QString &code, const QString &name, bool p2p = false) {
    auto s = Server::make(id, ServerType::Country, code, name);
    s->setP2p(p2p);
    return s;
}

// An absent list and an empty one both come back as an empty string list, so a test that cares
// about the difference has to look at the optional itself.
QStringList ids(const std::optional<QList<ServerPtr>> &servers) {
    QStringList out;
    if (servers)
        for (const auto &s : *servers)
            out << s->id();
    return out;
}

TEST(LocationSearchTest, CleaningKeepsLettersOfAnyScriptSpacesAndAsciiDigits) {
    // Here the ü is two code points, u followed by U+0308. The table holds this spelling next to
    // the composed one because cleaning must leave both as they came and not normalise them.
    const QString decomposed = QStringLiteral("Zu\u0308rich");
    const std::vector<std::pair<QString, QString>> cases{
        {"Zürich", "Zürich"},
        {"new-york", "newyork"},
        {"São Paulo 2", "São Paulo 2"},
        {"\"); DROP", " DROP"},
        {"!?.,;", ""},
        {"東京", "東京"},
        {"Москва", "Москва"},
        {"١٢ab", "ab"}, // digits outside ASCII go
        {"a😀b", "ab"},
        {"\u0301x", "x"}, // a lone accent has no letter to belong to
        {decomposed, decomposed},
    };
    for (const auto &[input, cleaned] : cases)
        EXPECT_EQ(cleanSearchText(input), cleaned) << input.toStdString();
}

TEST(LocationSearchTest, CleaningKeepsFiftyCharactersCountingALetterWithItsAccentOnce) {
    // The three limits differ in what they count. Sixty plain letters are cut to 50. Sixty
    // accented letters are cut to 50 too, but QString::size() counts UTF-16 units, so 50 times two
    // gives 100.
    EXPECT_EQ(cleanSearchText(QString(60, QLatin1Char('a'))), QString(50, QLatin1Char('a')));
    QString accented;
    for (int i = 0; i < 60; ++i)
        accented += QStringLiteral("e\u0301");
    EXPECT_EQ(cleanSearchText(accented).size(), 100) << "50 letters, each with its accent";
    // A hyphen, 50 b's and a c are 52 characters. The hyphen is dropped without using up the
    // limit, so all 50 b's stay and the c, the 51st kept character, goes.
    EXPECT_EQ(cleanSearchText("-" + QString(50, QLatin1Char('b')) + "c"), QString(50, QLatin1Char('b')))
        << "the limit counts kept characters";
}

TEST(LocationSearchTest, FoldingIgnoresCaseAndDiacritics) {
    EXPECT_EQ(foldForSearch("Zürich"), "zurich");
    // The text is upper case with a separate accent, so folding has to give the same result for
    // the composed and the decomposed spelling.
    EXPECT_EQ(foldForSearch("ZU\u0308RICH"), "zurich");
    EXPECT_EQ(foldForSearch("DE"), "de");
    EXPECT_EQ(foldForSearch("Ångström"), "angstrom");
}

TEST(LocationSearchTest, FilterPredicateFormat) {
    // The table starts with its filters off, which gives an empty format and no empty pair of
    // brackets.
    auto filters = defaultFilterTable();
    EXPECT_EQ(filterPredicateFormat(filters), "");
    filters[0].status = true;
    EXPECT_EQ(filterPredicateFormat(filters), "(p2p == true)");
    // The second entry is overwritten to get two active filters with known text. Their conditions
    // are joined with AND inside one pair of brackets.
    filters[1] = FilterStructure{true, "streaming", "isStreaming == true"};
    EXPECT_EQ(filterPredicateFormat(filters), "(p2p == true AND isStreaming == true)");
}

TEST(LocationSearchTest, PredicatesCompileOnlyWhatTheFiltersProduce) {
    EXPECT_TRUE(LocationPredicate::compile("(p2p == true)"));
    EXPECT_TRUE(LocationPredicate::compile("(p2p == true AND favorite == false)"));
    // The accepted grammar is narrow: the brackets are required, the key has to be a known flag
    // and the value has to be true or false. The three refusals here break one of these rules
    // each.
    EXPECT_FALSE(LocationPredicate::compile("p2p == true"));
    EXPECT_FALSE(LocationPredicate::compile("(name == true)"));
    EXPECT_FALSE(LocationPredicate::compile("(p2p == maybe)"));
    auto p = LocationPredicate::compile("(p2p == true AND favorite == false)");
    auto server = named("A", "A", "A", true);
    // Both conditions hold at first, p2p being true and favorite false. Setting the favourite
    // breaks the second, which is enough to fail the match.
    EXPECT_TRUE(p->matches(*server));
    server->setFavorite(true);
    EXPECT_FALSE(p->matches(*server));
}

TEST(LocationSearchTest, SearchMatchesNameOrCodeAndTheActiveFilters) {
    // For "de", the first server matches by its code, Dessau at the start of its name and Lindé at
    // the end once its accent is folded. Paris and Zürich have neither, so the result is DE, 1, 2
    // in source order.
    const QList<ServerPtr> source{named("DE", "DE", "Germany", true), named("1", "XX", "Dessau"),
                                  named("2", "YY", "Lindé"), named("3", "ZZ", "Paris", true),
                                  named("4", "CH", "Zürich", true)};
    SearchIndex index(source);
    auto filters = defaultFilterTable();
    EXPECT_EQ(ids(applySearchAndFilters(index, "de", filters).content), (QStringList{"DE", "1", "2"}));
    EXPECT_EQ(ids(applySearchAndFilters(index, "", filters).content),
              (QStringList{"DE", "1", "2", "3", "4"}));
    EXPECT_EQ(ids(applySearchAndFilters(index, "zürich", filters).content), QStringList{"4"});
    EXPECT_EQ(ids(applySearchAndFilters(index, "ZURICH", filters).content), QStringList{"4"});
    // Two hyphens clean to nothing, so this is the same as a search without text and returns the
    // five servers.
    const auto punctuation = applySearchAndFilters(index, "--", filters);
    EXPECT_EQ(punctuation.cleanedText, "");
    EXPECT_EQ(ids(punctuation.content).size(), 5);

    // The text and the filter must both hold. Dessau and Lindé match "de" but are not p2p, which
    // leaves DE alone.
    filters[0].status = true;
    EXPECT_EQ(ids(applySearchAndFilters(index, "", filters).content), (QStringList{"DE", "3", "4"}));
    EXPECT_EQ(ids(applySearchAndFilters(index, "de", filters).content), QStringList{"DE"});

    // A renamed location is found under its new name.
    source[4]->setName("Geneva");
    // The index was built and searched before the rename, so text it has already folded for this
    // server must not be used again.
    EXPECT_EQ(ids(applySearchAndFilters(index, "gen", filters).content), QStringList{"4"});

    EXPECT_FALSE(applySearchAndFilters(SearchIndex(std::nullopt), "de", filters).content)
        << "absent stays absent";
    // A predicate that does not compile gives a list that is present but empty, unlike the absent
    // list above.
    EXPECT_TRUE(index.search("de", "(bogus)")->isEmpty());
}

// Typing on narrows kept matches and deleting reuses them: every step finds
// what a fresh index finds.
TEST(LocationSearchTest, TypingOnAndDeletingFindWhatAFreshIndexFinds) {
    QList<ServerPtr> source;
    const QStringList names{"Zürich", "Zug", "Berlin", "Zurrieq", "Lizzano", "Zürich Nord", "Bern"};
    // Codes alternate, ZA for even positions and CH for odd ones. Berlin at position 2 is
    // therefore found by "za" through its code although its name has no z.
    for (int i = 0; i < names.size(); ++i)
        source.append(named(QString::number(i), i % 2 ? "CH" : "ZA", names[i]));
    SearchIndex typed(source);
    const auto filters = defaultFilterTable();
    // The order matters because the typed index carries its state from one step to the next. The
    // steps lengthen a text, shorten it again, and also jump to one that does not continue the
    // last, as from "z" to "u" or from "zu" to "za".
    for (const char *text : {"z", "zu", "zur", "zuri", "zur", "zu", "z", "u", "ur", "zu", "za", "b", "be", "bern", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ids(applySearchAndFilters(typed, text, filters).content),
                  ids(applySearchAndFilters(SearchIndex(source), text, filters).content));
    }
}

} // namespace
} // namespace vorlan::inventory

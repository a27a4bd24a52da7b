#include "helper/RuleTextChecker.h"

#include <QRegularExpression>
#include <QSet>
#include <vector>

namespace vorlan::helper {
namespace {

struct Token {
    enum Kind { Word, Text, Open, Close, Separator } kind;
    QString text;
};

Error refused(const QString &why) {
    return Error{RuleTextChecker::kErrorDomain, 1, why};
}

// Splits the text the way nft's scanner does for what we accept: quoted
// texts without escapes, '#' comments to the end of the line, braces, and
// ';' or a line feed ending a statement.
Result<std::vector<Token>> tokenize(const QString &text) {
    std::vector<Token> tokens;
    QString word;
    auto flush = [&] {
        if (!word.isEmpty()) tokens.push_back({Token::Word, word});
        word.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (u == '\n' || u == ';') {
            flush();
            tokens.push_back({Token::Separator, {}});
        } else if (u == ' ' || u == '\t') {
            flush();
        } else if (u == '{' || u == '}') {
            flush();
            tokens.push_back({u == '{' ? Token::Open : Token::Close, {}});
        } else if (u == '#') {
            flush();
            while (i + 1 < text.size() && text.at(i + 1) != QLatin1Char('\n'))
                ++i;
        } else if (u == '"') {
            flush();
            const qsizetype end = text.indexOf(QLatin1Char('"'), i + 1);
            if (end < 0) return refused(QStringLiteral("unterminated quoted text"));
            const QString quoted = text.mid(i + 1, end - i - 1);
            if (quoted.contains(QLatin1Char('\n'))) return refused(QStringLiteral("quoted text spans lines"));
            tokens.push_back({Token::Text, quoted});
            i = end;
        } else {
            word.append(c);
        }
    }
    flush();
    return tokens;
}

// Statements that change, copy, queue or divert packets, or that would be
// commands of their own.
const QSet<QString> &forbiddenRuleWords() {
    static const QSet<QString> words{
        QStringLiteral("dup"),        QStringLiteral("fwd"),       QStringLiteral("queue"),
        QStringLiteral("tproxy"),     QStringLiteral("dnat"),      QStringLiteral("snat"),
        QStringLiteral("masquerade"), QStringLiteral("redirect"),  QStringLiteral("synproxy"),
        QStringLiteral("notrack"),    QStringLiteral("set"),       QStringLiteral("include"),
        QStringLiteral("define"),     QStringLiteral("ruleset"),   QStringLiteral("table"),
        QStringLiteral("chain"),      QStringLiteral("flowtable"), QStringLiteral("flow"),
        QStringLiteral("meter"),      QStringLiteral("update"),    QStringLiteral("add"),
        QStringLiteral("delete"),     QStringLiteral("insert"),    QStringLiteral("replace"),
        QStringLiteral("create"),     QStringLiteral("flush"),     QStringLiteral("reset"),
        QStringLiteral("list"),       QStringLiteral("export"),    QStringLiteral("import"),
        QStringLiteral("monitor"),    QStringLiteral("destroy"),   QStringLiteral("rename"),
        QStringLiteral("element"),    QStringLiteral("secmark"),   QStringLiteral("describe"),
    };
    return words;
}

bool isIdentifier(const QString &word) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_\\-]{0,63}$"));
    return pattern.match(word).hasMatch();
}

class Parser {
public:
    Parser(const std::vector<Token> &tokens, const QString &family, const QString &table)
        : tokens_(tokens), family_(family), table_(table) {}

    Status parseFile() {
        while (!atEnd()) {
            if (peek().kind == Token::Separator) {
                ++pos_;
                continue;
            }
            if (auto status = parseTopStatement(); !status) return status;
        }
        return Ok{};
    }

private:
    bool atEnd() const { return pos_ >= tokens_.size(); }
    const Token &peek() const { return tokens_[pos_]; }
    bool isWord(const char *word) const {
        return !atEnd() && peek().kind == Token::Word && peek().text == QLatin1String(word);
    }

    Status expectOurTable() {
        if (!isWord("table")) return refused(QStringLiteral("only table statements are allowed"));
        ++pos_;
        if (atEnd() || peek().kind != Token::Word || peek().text != family_)
            return refused(QStringLiteral("only the table family %1 is allowed").arg(family_));
        ++pos_;
        if (atEnd() || peek().kind != Token::Word || peek().text != table_)
            return refused(QStringLiteral("only the table %1 may be touched").arg(table_));
        ++pos_;
        return Ok{};
    }

    Status expectStatementEnd() {
        if (atEnd() || peek().kind == Token::Separator) return Ok{};
        return refused(QStringLiteral("unexpected text after a statement"));
    }

    Status parseTopStatement() {
        bool mayHaveBody = true;
        if (isWord("add")) {
            ++pos_;
        } else if (isWord("delete") || isWord("flush")) {
            ++pos_;
            mayHaveBody = false;
        }
        if (auto status = expectOurTable(); !status) return status;
        if (mayHaveBody && !atEnd() && peek().kind == Token::Open) {
            ++pos_;
            return parseTableBody();
        }
        return expectStatementEnd();
    }

    Status parseTableBody() {
        while (true) {
            if (atEnd()) return refused(QStringLiteral("unterminated table block"));
            const Token &token = peek();
            if (token.kind == Token::Close) {
                ++pos_;
                return Ok{};
            }
            if (token.kind == Token::Separator) {
                ++pos_;
                continue;
            }
            if (!isWord("chain"))
                return refused(QStringLiteral("only chains may be defined inside the table"));
            ++pos_;
            if (atEnd() || peek().kind != Token::Word || !isIdentifier(peek().text))
                return refused(QStringLiteral("a chain needs a plain name"));
            ++pos_;
            if (atEnd() || peek().kind != Token::Open) return refused(QStringLiteral("a chain needs a body"));
            ++pos_;
            if (auto status = parseChainBody(); !status) return status;
        }
    }

    // One statement of a chain: tokens up to a separator or the chain's end,
    // with nested braces (anonymous sets) kept together.
    Result<std::vector<Token>> takeStatement() {
        std::vector<Token> statement;
        int depth = 0;
        while (!atEnd()) {
            const Token &token = peek();
            if (depth == 0 && (token.kind == Token::Separator || token.kind == Token::Close)) break;
            if (token.kind == Token::Open) ++depth;
            if (token.kind == Token::Close) --depth;
            if (depth > 8) return refused(QStringLiteral("braces nested too deep"));
            if (token.kind != Token::Separator) statement.push_back(token);
            ++pos_;
        }
        if (depth != 0 || atEnd()) return refused(QStringLiteral("unterminated chain block"));
        return statement;
    }

    Status parseChainBody() {
        while (true) {
            if (atEnd()) return refused(QStringLiteral("unterminated chain block"));
            if (peek().kind == Token::Close) {
                ++pos_;
                return Ok{};
            }
            if (peek().kind == Token::Separator) {
                ++pos_;
                continue;
            }
            auto statement = takeStatement();
            if (!statement) return statement.error();
            if (auto status = checkChainStatement(statement.value()); !status) return status;
        }
    }

    static Status checkChainStatement(const std::vector<Token> &s) {
        const QString first = s.front().kind == Token::Word ? s.front().text : QString();
        if (first == QLatin1String("type")) return checkChainHeader(s);
        if (first == QLatin1String("policy")) {
            if (s.size() == 2 && s[1].kind == Token::Word &&
                (s[1].text == QLatin1String("accept") || s[1].text == QLatin1String("drop")))
                return Ok{};
            return refused(QStringLiteral("a chain policy is accept or drop"));
        }
        for (const Token &token : s) {
            if (token.kind != Token::Word) continue;
            if (token.text.startsWith(QLatin1Char('$')))
                return refused(QStringLiteral("variables are not allowed"));
            if (forbiddenRuleWords().contains(token.text.toLower()))
                return refused(QStringLiteral("the rule word \"%1\" is not allowed").arg(token.text));
        }
        return Ok{};
    }

    // type filter hook <input|output|forward> priority <value>
    static Status checkChainHeader(const std::vector<Token> &s) {
        static const QRegularExpression priority(QStringLiteral("^[a-z0-9+\\-]{1,16}$"));
        const auto word = [&](size_t i) {
            return i < s.size() && s[i].kind == Token::Word ? s[i].text : QString();
        };
        if (word(1) != QLatin1String("filter"))
            return refused(QStringLiteral("only filter chains are allowed"));
        if (word(2) != QLatin1String("hook")) return refused(QStringLiteral("a base chain needs a hook"));
        const QString hook = word(3);
        if (hook != QLatin1String("input") && hook != QLatin1String("output") &&
            hook != QLatin1String("forward"))
            return refused(QStringLiteral("only the input, output and forward hooks are allowed"));
        if (word(4) != QLatin1String("priority") || s.size() < 6 || s.size() > 8)
            return refused(QStringLiteral("a base chain needs a priority"));
        for (size_t i = 5; i < s.size(); ++i)
            if (!priority.match(word(i)).hasMatch()) return refused(QStringLiteral("bad chain priority"));
        return Ok{};
    }

    const std::vector<Token> &tokens_;
    const QString &family_;
    const QString &table_;
    size_t pos_ = 0;
};

} // namespace

RuleTextChecker::RuleTextChecker(QString family, QString table)
    : family_(std::move(family)), table_(std::move(table)) {}

Status RuleTextChecker::check(const QString &text) const {
    if (text.size() > kMaxLength) return refused(QStringLiteral("rule text too long"));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool printable = u >= 0x20 && u < 0x7f;
        if (!(printable || u == '\n' || u == '\t'))
            return refused(QStringLiteral("control or non-ASCII character in rule text"));
        if (u == '\\' || u == '\'')
            return refused(QStringLiteral("escapes and single quotes are not allowed"));
    }
    auto tokens = tokenize(text);
    if (!tokens) return tokens.error();
    bool hasStatement = false;
    for (const Token &token : tokens.value())
        if (token.kind != Token::Separator) hasStatement = true;
    if (!hasStatement) return refused(QStringLiteral("empty rule text"));
    return Parser(tokens.value(), family_, table_).parseFile();
}

} // namespace vorlan::helper

#include "tunnel/ProfileCheck.h"

#include <QRegularExpression>
#include <functional>

namespace vorlan::tunnel {
namespace {

constexpr qsizetype kLineBuffer = 255; // openvpn reads lines into 256 bytes
constexpr int kMaxParameters = 16;
constexpr qsizetype kMaxParameterSize = 255;

Error profileError(int line, const QString &why) {
    return Error{QStringLiteral("ProfileCheck"), 1, QStringLiteral("profile line %1: %2").arg(line).arg(why)};
}

bool isSpace(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// openvpn's parameter splitting of one line.
Result<QList<QByteArray>> splitLine(const QByteArray &text, int lineNumber) {
    enum State { Initial, Quoted, Unquoted, SingleQuoted };
    State state = Initial;
    bool backslash = false;
    QList<QByteArray> parameters;
    QByteArray parameter;
    // The terminating NUL ends the last parameter, as in openvpn.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const char in = i < text.size() ? text.at(i) : '\0';
        char out = 0;
        bool done = false;
        if (!backslash && in == '\\' && state != SingleQuoted) {
            backslash = true;
        } else {
            if (state == Initial) {
                if (!isSpace(in)) {
                    if (in == ';' || in == '#') break; // a comment to the end of the line
                    if (!backslash && in == '"')
                        state = Quoted;
                    else if (!backslash && in == '\'')
                        state = SingleQuoted;
                    else {
                        out = in;
                        state = Unquoted;
                    }
                }
            } else if (state == Unquoted) {
                if (!backslash && isSpace(in))
                    done = true;
                else
                    out = in;
            } else if (state == Quoted) {
                if (!backslash && in == '"')
                    done = true;
                else
                    out = in;
            } else if (in == '\'') {
                done = true;
            } else {
                out = in;
            }
            if (done) {
                parameters.append(parameter);
                parameter.clear();
                state = Initial;
            }
            if (backslash && out && !(out == '\\' || out == '"' || isSpace(out)))
                return profileError(lineNumber, QStringLiteral("a backslash openvpn does not accept"));
            backslash = false;
        }
        if (out) {
            if (parameter.size() >= kMaxParameterSize)
                return profileError(lineNumber, QStringLiteral("a parameter too long"));
            parameter.append(out);
        }
        if (parameters.size() > kMaxParameters)
            return profileError(lineNumber, QStringLiteral("too many parameters"));
    }
    if (state == Quoted || state == SingleQuoted)
        return profileError(lineNumber, QStringLiteral("no closing quotation"));
    if (state != Initial) return profileError(lineNumber, QStringLiteral("a parameter openvpn cannot end"));
    return parameters;
}

// What one directive may carry: a number of arguments, an inline block, and
// a check of the arguments.
struct AllowedDirective {
    const char *name;
    int minArguments;
    int maxArguments;
    bool inlineBlock;
    std::function<bool(const QList<QByteArray> &)> arguments;
};

bool oneOf(const QByteArray &value, std::initializer_list<const char *> allowed) {
    for (const char *candidate : allowed)
        if (value == candidate) return true;
    return false;
}

bool plainTokens(const QList<QByteArray> &arguments) {
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9._+/=:@,!-]+$"));
    for (const QByteArray &argument : arguments)
        if (!token.match(QString::fromLatin1(argument)).hasMatch()) return false;
    return true;
}

// The directives our profiles use; nothing that loads code, runs a script or
// reads another configuration. Add a directive here with the arguments it takes.
const std::vector<AllowedDirective> &allowedDirectives() {
    static const std::vector<AllowedDirective> table{
        {"client", 0, 0, false, nullptr},
        {"dev", 1, 1, false,
         [](const auto &a) {
             return QRegularExpression(QStringLiteral("^tun[0-9]*$")).match(QString::fromLatin1(a[0])).hasMatch();
         }},
        {"proto", 1, 1, false,
         [](const auto &a) { return oneOf(a[0], {"udp", "udp4", "udp6", "tcp", "tcp-client", "tcp4-client", "tcp6-client"}); }},
        {"remote", 1, 3, false, plainTokens},
        {"nobind", 0, 0, false, nullptr},
        // With an argument it would read credentials from a file.
        {"auth-user-pass", 0, 0, false, nullptr},
        {"remote-cert-tls", 1, 1, false, [](const auto &a) { return oneOf(a[0], {"server"}); }},
        {"verify-x509-name", 1, 2, false, plainTokens},
        {"data-ciphers", 1, 1, false, plainTokens},
        // Inline, or a certificate file.
        {"ca", 1, 1, true, plainTokens},
        {"redirect-gateway", 0, 6, false,
         [](const auto &a) {
             for (const QByteArray &flag : a)
                 if (!oneOf(flag, {"def1", "local", "autolocal", "bypass-dhcp", "bypass-dns", "block-local",
                                   "ipv6", "!ipv4"}))
                     return false;
             return true;
         }},
    };
    return table;
}

} // namespace

Result<std::vector<ProfileDirective>> readProfileDirectives(const QByteArray &profile) {
    if (profile.contains('\0')) return profileError(1, QStringLiteral("a NUL byte"));
    // Lines as openvpn's line reader returns them (each with its line feed).
    QList<QByteArray> lines;
    for (qsizetype start = 0; start < profile.size();) {
        qsizetype end = profile.indexOf('\n', start);
        end = end < 0 ? profile.size() : end + 1;
        lines.append(profile.mid(start, end - start));
        start = end;
    }
    std::vector<ProfileDirective> directives;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int lineNumber = static_cast<int>(index) + 1;
        QByteArray line = lines.at(index);
        // Longer lines would be read in pieces, each a line of its own.
        if (line.size() >= kLineBuffer) return profileError(lineNumber, QStringLiteral("a line too long"));
        if (index == 0 && line.startsWith("\xEF\xBB\xBF")) line.remove(0, 3);
        auto parameters = splitLine(line, lineNumber);
        if (!parameters) return parameters.error();
        QList<QByteArray> words = parameters.value();
        if (words.isEmpty()) continue;
        ProfileDirective directive;
        directive.line = lineNumber;
        if (words[0].size() >= 3 && words[0].startsWith("--")) words[0].remove(0, 2);
        const QByteArray &first = words[0];
        if (words.size() == 1 && first.size() >= 2 && first.startsWith('<') && first.endsWith('>')) {
            // An inline block: every line up to the one starting (after
            // whitespace) with the closing tag is its text.
            directive.name = first.mid(1, first.size() - 2);
            directive.isInline = true;
            const QByteArray closing = "</" + directive.name + ">";
            QByteArray text;
            bool closed = false;
            while (++index < lines.size()) {
                const QByteArray &content = lines.at(index);
                if (content.size() >= kLineBuffer)
                    return profileError(static_cast<int>(index) + 1, QStringLiteral("a line too long"));
                qsizetype at = 0;
                while (at < content.size() && isSpace(content.at(at)) && content.at(at) != '\0')
                    ++at;
                if (content.mid(at).startsWith(closing)) {
                    closed = true;
                    break;
                }
                text += content;
            }
            if (!closed) return profileError(lineNumber, QStringLiteral("no end tag %1").arg(QString::fromLatin1(closing)));
            directive.arguments = {text};
        } else {
            directive.name = first;
            directive.arguments = words.mid(1);
        }
        directives.push_back(std::move(directive));
    }
    return directives;
}

Status checkProfile(const QByteArray &profile) {
    auto directives = readProfileDirectives(profile);
    if (!directives) return directives.error();
    for (const ProfileDirective &directive : directives.value()) {
        const QString name = QString::fromLatin1(directive.name.left(64));
        const AllowedDirective *allowed = nullptr;
        for (const AllowedDirective &candidate : allowedDirectives())
            if (directive.name == candidate.name) allowed = &candidate;
        if (!allowed)
            return profileError(directive.line, QStringLiteral("the directive \"%1\" is not allowed").arg(name));
        if (directive.isInline) {
            if (!allowed->inlineBlock)
                return profileError(directive.line, QStringLiteral("\"%1\" cannot be an inline block").arg(name));
            continue;
        }
        const auto count = directive.arguments.size();
        if (count < allowed->minArguments || count > allowed->maxArguments ||
            (allowed->arguments && !allowed->arguments(directive.arguments)))
            return profileError(directive.line, QStringLiteral("arguments of \"%1\" that are not allowed").arg(name));
    }
    return Ok{};
}

} // namespace vorlan::tunnel

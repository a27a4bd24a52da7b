#include "tunnel/ProfileCheck.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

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

// What one directive may carry: a number of arguments, each checked by the
// rule at its position (the last rule for the rest), and whether it may be an
// inline block instead.
using ArgumentRule = bool (*)(const QByteArray &);

struct AllowedDirective {
    const char *name;
    int minArguments;
    int maxArguments;
    bool inlineBlock;
    std::vector<ArgumentRule> rules;
    const char *whyArgumentsRefused = nullptr; // when the refused arguments have one reason
};

bool oneOf(const QByteArray &value, std::initializer_list<const char *> allowed) {
    for (const char *candidate : allowed)
        if (value == candidate) return true;
    return false;
}

bool matches(const QByteArray &value, const char *pattern) {
    return QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromLatin1(value)).hasMatch();
}

// A host name, address, cipher list or file name: nothing to quote.
bool token(const QByteArray &a) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+/=:@,!-]+$"));
    return plain.match(QString::fromLatin1(a)).hasMatch();
}
// Free text (a certificate subject, a challenge prompt, an option prefix):
// no control characters but blanks (a prompt goes out on the management
// interface, one line per message).
bool text(const QByteArray &a) {
    for (const char c : a)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\v' && c != '\f') || c == 0x7f)
            return false;
    return !a.isEmpty();
}
bool number(const QByteArray &a) {
    return matches(a, "^[0-9]{1,9}$");
}
bool tlsVersion(const QByteArray &a) {
    return oneOf(a, {"1.0", "1.1", "1.2", "1.3"});
}
bool zeroOrOne(const QByteArray &a) {
    return oneOf(a, {"0", "1"});
}

// Directives a client profile uses safely, with the arguments openvpn 2.6
// reads for each. Nothing that loads code, runs a script, reads another
// configuration or writes a file; a file named here is only read (a key or a
// certificate), and it may always be given inline instead.
const std::vector<AllowedDirective> &allowedDirectives() {
    static const std::vector<AllowedDirective> table{
        {"client", 0, 0, false, {}},
        {"tls-client", 0, 0, false, {}},
        {"pull", 0, 0, false, {}},
        {"dev",
         1,
         1,
         false,
         {[](const QByteArray &a) { return matches(a, "^tun[0-9]*$"); }},
         "only a tun device is used"},
        {"dev-type",
         1,
         1,
         false,
         {[](const QByteArray &a) { return a == "tun"; }},
         "only a tun device is used"},
        {"proto", 1, 1, false, {[](const QByteArray &a) {
             return oneOf(a, {"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6", "tcp-client", "tcp4-client",
                              "tcp6-client"});
         }}},
        {"remote", 1, 3, false, {token, number, token}},
        {"port", 1, 1, false, {number}},
        {"rport", 1, 1, false, {number}},
        {"nobind", 0, 0, false, {}},
        {"float", 0, 0, false, {}},
        {"remote-random", 0, 0, false, {}},
        {"remote-random-hostname", 0, 0, false, {}},
        {"resolv-retry", 1, 1, false, {[](const QByteArray &a) { return a == "infinite" || number(a); }}},
        {"connect-retry", 1, 2, false, {number}},
        {"connect-retry-max", 1, 1, false, {number}},
        {"connect-timeout", 1, 1, false, {number}},
        {"server-poll-timeout", 1, 1, false, {number}},
        {"persist-key", 0, 0, false, {}},
        {"persist-tun", 0, 0, false, {}},
        {"persist-remote-ip", 0, 0, false, {}},
        {"persist-local-ip", 0, 0, false, {}},
        // Credentials come from the tunnel over the management interface, or
        // inline; with an argument it would read them from a file.
        {"auth-user-pass", 0, 0, true, {}, "with an argument it reads the credentials from a file"},
        {"auth-nocache", 0, 0, false, {}},
        {"auth-retry", 1, 1, false, {[](const QByteArray &a) {
             return oneOf(a, {"none", "nointeract"});
         }}},
        {"static-challenge", 2, 2, false, {text, zeroOrOne}},
        // Without a file: the passphrase is asked over the management interface.
        {"askpass", 0, 0, false, {}, "with an argument it reads the passphrase from a file"},
        {"push-peer-info", 0, 0, false, {}},
        // Certificates and keys: a file (read only), or inline.
        {"ca", 1, 1, true, {token}},
        {"cert", 1, 1, true, {token}},
        {"key", 1, 1, true, {token}},
        {"extra-certs", 1, 1, true, {token}},
        {"pkcs12", 1, 1, true, {token}},
        {"crl-verify", 1, 1, true, {token}},
        {"peer-fingerprint", 1, 1, true, {[](const QByteArray &a) {
             return matches(a, "^[0-9A-Fa-f:]{1,200}$");
         }}},
        {"tls-auth", 1, 2, true, {token, zeroOrOne}},
        {"key-direction", 1, 1, false, {zeroOrOne}},
        {"tls-crypt", 1, 1, true, {token}},
        {"tls-crypt-v2", 1, 1, true, {token}},
        {"remote-cert-tls", 1, 1, false, {[](const QByteArray &a) { return a == "server"; }}},
        {"remote-cert-eku", 1, 1, false, {text}},
        {"remote-cert-ku", 1, 6, false, {[](const QByteArray &a) {
             return matches(a, "^[0-9A-Fa-f]{1,4}$");
         }}},
        {"verify-x509-name",
         1,
         2,
         false,
         {text,
          [](const QByteArray &a) {
              return oneOf(a, {"subject", "name", "name-prefix"});
          }}},
        {"auth", 1, 1, false, {token}},
        {"cipher", 1, 1, false, {token}},
        {"data-ciphers", 1, 1, false, {token}},
        {"ncp-ciphers", 1, 1, false, {token}},
        {"data-ciphers-fallback", 1, 1, false, {token}},
        {"tls-version-min", 1, 2, false, {tlsVersion, [](const QByteArray &a) { return a == "or-highest"; }}},
        {"tls-version-max", 1, 1, false, {tlsVersion}},
        {"tls-cipher", 1, 1, false, {token}},
        {"tls-ciphersuites", 1, 1, false, {token}},
        {"tls-groups", 1, 1, false, {token}},
        {"tls-cert-profile", 1, 1, false, {[](const QByteArray &a) {
             return oneOf(a, {"legacy", "preferred", "suiteb"});
         }}},
        {"tls-timeout", 1, 1, false, {number}},
        {"reneg-sec", 1, 2, false, {number}},
        {"reneg-bytes", 1, 1, false, {number}},
        {"reneg-pkts", 1, 1, false, {number}},
        {"hand-window", 1, 1, false, {number}},
        {"tran-window", 1, 1, false, {number}},
        {"replay-window", 1, 2, false, {number}},
        {"mute-replay-warnings", 0, 0, false, {}},
        {"ping", 1, 1, false, {number}},
        {"ping-restart", 1, 1, false, {number}},
        {"ping-exit", 1, 1, false, {number}},
        {"ping-timer-rem", 0, 0, false, {}},
        {"keepalive", 2, 2, false, {number}},
        {"inactive", 1, 2, false, {number}},
        {"explicit-exit-notify", 0, 1, false, {number}},
        {"tun-mtu", 1, 1, false, {number}},
        {"tun-mtu-extra", 1, 1, false, {number}},
        {"link-mtu", 1, 1, false, {number}},
        {"mssfix",
         0,
         2,
         false,
         {number,
          [](const QByteArray &a) {
              return oneOf(a, {"mtu", "fixed"});
          }}},
        {"fragment", 1, 2, false, {number, [](const QByteArray &a) { return a == "mtu"; }}},
        {"mtu-disc", 1, 1, false, {[](const QByteArray &a) {
             return oneOf(a, {"no", "maybe", "yes"});
         }}},
        {"sndbuf", 1, 1, false, {number}},
        {"rcvbuf", 1, 1, false, {number}},
        {"fast-io", 0, 0, false, {}},
        {"disable-dco", 0, 0, false, {}},
        // Compression as openvpn reads it; it may be asked for, never sent
        // (allow-compression "yes" is refused).
        {"compress", 0, 1, false, {[](const QByteArray &a) {
             return oneOf(a, {"stub", "stub-v2", "lz4", "lz4-v2", "lzo", "migrate"});
         }}},
        {"comp-lzo", 0, 1, false, {[](const QByteArray &a) {
             return oneOf(a, {"yes", "no", "adaptive"});
         }}},
        {"allow-compression",
         1,
         1,
         false,
         {[](const QByteArray &a) {
             return oneOf(a, {"no", "asym"});
         }},
         "compressing what is sent exposes it to compression attacks"},
        {"verb", 1, 1, false, {[](const QByteArray &a) { return matches(a, "^([0-9]|1[01])$"); }}},
        {"mute", 1, 1, false, {number}},
        {"pull-filter",
         2,
         2,
         false,
         {[](const QByteArray &a) {
              return oneOf(a, {"accept", "ignore", "reject"});
          },
          text}},
        {"route-nopull", 0, 0, false, {}},
        {"route-delay", 0, 2, false, {number}},
        {"route-metric", 1, 1, false, {number}},
        {"block-outside-dns", 0, 0, false, {}},
        {"block-ipv6", 0, 0, false, {}},
        // Applied by the tunnel from openvpn's environment, as pushed ones are.
        {"dhcp-option",
         1,
         2,
         false,
         {[](const QByteArray &a) {
              return oneOf(a, {"DNS", "DNS6", "DOMAIN", "DOMAIN-SEARCH", "ADAPTER_DOMAIN_SUFFIX", "WINS",
                               "NBDD", "NTP", "NBT", "NBS", "DISABLE-NBT"});
          },
          token}},
        {"route", 1, 4, false, {token}},
        {"route-ipv6", 1, 3, false, {token}},
        // The credentials file is checked by the tunnel like any file named here.
        {"http-proxy",
         2,
         4,
         false,
         {token, number, token,
          [](const QByteArray &a) {
              return oneOf(a, {"none", "basic", "ntlm"});
          }}},
        {"http-proxy-option",
         2,
         3,
         false,
         {[](const QByteArray &a) {
              return oneOf(a, {"VERSION", "AGENT", "CUSTOM-HEADER"});
          },
          text}},
        {"socks-proxy", 1, 3, false, {token, number, token}},
        {"redirect-gateway", 0, 6, false, {[](const QByteArray &a) {
             return oneOf(a, {"def1", "local", "autolocal", "bypass-dhcp", "bypass-dns", "block-local",
                              "ipv6", "!ipv4"});
         }}},
        // openvpn runs with its own scripts switched off; 0 and 1 keep them off.
        {"script-security", 1, 1, false, {zeroOrOne}, "above 1 it lets openvpn run programs"},
        // Names of options to ignore when unknown: only ones allowed here.
        {"ignore-unknown-option", 1, 16, false, {token}},
        // "setenv opt X …" is X, ignored when unknown: X is checked as itself.
        // Any other name only reaches the environment of scripts, which never
        // run; still, none that changes what a program loads or runs.
        {"setenv",
         1,
         16,
         false,
         {[](const QByteArray &a) {
              return matches(a, "^[A-Za-z_][A-Za-z0-9_]{0,63}$") &&
                     !oneOf(a, {"PATH", "IFS", "ENV", "BASH_ENV"}) && !a.startsWith("LD_") &&
                     !a.startsWith("GCONV");
          },
          [](const QByteArray &) { return true; }},
         "a name that changes what a program loads or runs, or a value of more than one line"},
        // A block of remote settings, each of its lines checked as a directive.
        {"connection", 0, 0, true, {}},
    };
    return table;
}

// Why the directives a client profile might carry are kept out. Any other
// directive is refused as not one a client profile needs here.
const char *whyRefused(const QByteArray &name) {
    static const std::vector<std::pair<const char *, std::vector<const char *>>> reasons{
        {"it runs a program",
         {"up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "auth-user-pass-verify",
          "client-connect", "client-disconnect", "learn-address", "iproute", "tls-crypt-v2-verify"}},
        {"it loads a module into openvpn",
         {"plugin", "engine", "providers", "pkcs11-providers", "pkcs11-id", "pkcs11-id-management"}},
        {"it writes a file outside the tunnel's own folder",
         {"log", "log-append", "writepid", "status", "replay-persist", "tls-export-cert"}},
        {"it moves openvpn out of the tunnel's own folder", {"tmp-dir", "cd", "chroot"}},
        {"it reads another configuration", {"config"}},
        {"the tunnel drives openvpn's management interface itself",
         {"management", "management-client", "management-hold", "management-query-passwords",
          "management-query-remote", "management-query-proxy", "management-external-key",
          "management-external-cert", "management-client-auth", "management-signal", "management-up-down",
          "management-forget-disconnect", "management-log-cache", "management-client-user",
          "management-client-group"}},
        {"the tunnel reads openvpn's output itself", {"daemon", "syslog", "machine-readable-output"}},
        {"only a tun device is used", {"dev-node"}},
        {"it changes the user openvpn runs as", {"user", "group"}},
    };
    for (const auto &[why, names] : reasons)
        for (const char *candidate : names)
            if (name == candidate) return why;
    return "it is not one of the client directives allowed here";
}

const AllowedDirective *findAllowed(const QByteArray &name) {
    for (const AllowedDirective &candidate : allowedDirectives())
        if (name == candidate.name) return &candidate;
    return nullptr;
}

} // namespace

namespace {

// `lineOffset`: lines before the text (an inline block's text starts after its tag).
Result<std::vector<ProfileDirective>> readDirectives(const QByteArray &profile, int lineOffset) {
    if (profile.contains('\0')) return profileError(lineOffset + 1, QStringLiteral("a NUL byte"));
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
        const int lineNumber = lineOffset + static_cast<int>(index) + 1;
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
                    return profileError(lineOffset + static_cast<int>(index) + 1,
                                        QStringLiteral("a line too long"));
                qsizetype at = 0;
                while (at < content.size() && isSpace(content.at(at)) && content.at(at) != '\0')
                    ++at;
                if (content.mid(at).startsWith(closing)) {
                    closed = true;
                    break;
                }
                text += content;
            }
            if (!closed)
                return profileError(lineNumber,
                                    QStringLiteral("no end tag %1").arg(QString::fromLatin1(closing)));
            directive.arguments = {text};
        } else {
            directive.name = first;
            directive.arguments = words.mid(1);
        }
        directives.push_back(std::move(directive));
    }
    return directives;
}

} // namespace

Result<std::vector<ProfileDirective>> readProfileDirectives(const QByteArray &profile) {
    return readDirectives(profile, 0);
}

namespace {

QString shown(const QByteArray &name) {
    QString text = QString::fromLatin1(name.left(64));
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f) c = QLatin1Char('?');
    return text;
}

QString notAllowed(const QByteArray &name) {
    return QStringLiteral("the directive \"%1\" is not allowed: %2")
        .arg(shown(name), QString::fromLatin1(whyRefused(name)));
}

// Why one directive is refused; empty when it is allowed.
QString refusal(const QByteArray &name, const QList<QByteArray> &arguments, bool isInline) {
    const AllowedDirective *allowed = findAllowed(name);
    if (!allowed) return notAllowed(name);
    if (isInline)
        return allowed->inlineBlock ? QString()
                                    : QStringLiteral("\"%1\" cannot be an inline block").arg(shown(name));
    const auto badArguments = [&] {
        const QString refused = QStringLiteral("arguments of \"%1\" that are not allowed").arg(shown(name));
        return allowed->whyArgumentsRefused
                   ? refused + QStringLiteral(": ") + QString::fromLatin1(allowed->whyArgumentsRefused)
                   : refused;
    };
    if (name == "connection") return QStringLiteral("\"connection\" must be an inline block");
    const auto count = arguments.size();
    if (count < allowed->minArguments || count > allowed->maxArguments) return badArguments();
    for (qsizetype i = 0; i < count; ++i) {
        if (allowed->rules.empty()) return badArguments();
        const ArgumentRule rule =
            allowed->rules[std::min<std::size_t>(std::size_t(i), allowed->rules.size() - 1)];
        if (!rule(arguments[i])) return badArguments();
    }
    if (name == "setenv" && arguments[0] == "opt") {
        // openvpn reads "setenv opt NAME ARGS…" as NAME ARGS…
        if (count < 2) return badArguments();
        if (const QString inner = refusal(arguments[1], arguments.mid(2), false); !inner.isEmpty())
            return inner;
    } else if (name == "setenv") {
        if (count > 2 || !text(arguments.value(1, " "))) return badArguments();
    } else if (name == "ignore-unknown-option") {
        for (const QByteArray &option : arguments)
            if (!findAllowed(option)) return notAllowed(option);
    }
    return {};
}

void checkDirectives(const std::vector<ProfileDirective> &directives, QStringList &refusals) {
    for (const ProfileDirective &directive : directives) {
        const int line = directive.line;
        QString why = refusal(directive.name, directive.arguments, directive.isInline);
        if (why.isEmpty() && directive.isInline && directive.name == "connection") {
            // The block's text starts on the line after its tag. (A block in it
            // cannot close: the first closing tag ends the outer block.)
            auto inner = readDirectives(directive.arguments.value(0), line);
            if (!inner) {
                refusals << inner.error().message;
                continue;
            }
            checkDirectives(inner.value(), refusals);
            continue;
        }
        if (!why.isEmpty()) refusals << QStringLiteral("profile line %1: %2").arg(line).arg(why);
    }
}

} // namespace

Status checkProfile(const QByteArray &profile) {
    auto directives = readProfileDirectives(profile);
    if (!directives) return directives.error();
    QStringList refusals;
    checkDirectives(directives.value(), refusals);
    if (refusals.isEmpty()) return Ok{};
    return Error{QStringLiteral("ProfileCheck"), 1, refusals.join(QStringLiteral("; "))};
}

std::optional<ProfileRemote> singleRemote(const QByteArray &profile) {
    const auto directives = readProfileDirectives(profile);
    if (!directives) return std::nullopt;
    const ProfileDirective *remote = nullptr;
    QByteArray proto = "udp";
    QByteArray port = "1194";
    for (const ProfileDirective &directive : directives.value()) {
        if (directive.name == "proto" && !directive.arguments.isEmpty()) proto = directive.arguments.first();
        if ((directive.name == "port" || directive.name == "rport") && !directive.arguments.isEmpty())
            port = directive.arguments.first();
        if (directive.name == "connection") return std::nullopt;
        if (directive.name != "remote") continue;
        if (remote || directive.arguments.isEmpty() || directive.isInline) return std::nullopt;
        remote = &directive;
    }
    if (!remote) return std::nullopt;
    const QList<QByteArray> &args = remote->arguments;
    return ProfileRemote{args.at(0), args.size() > 1 ? args.at(1) : port, args.size() > 2 ? args.at(2) : proto,
                         remote->line};
}

} // namespace vorlan::tunnel

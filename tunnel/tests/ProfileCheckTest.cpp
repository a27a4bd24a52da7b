// Which profiles openvpn is given: our own profiles (and the test lab's) in
// any spelling openvpn reads the same way; no directive outside the
// allow-list in any spelling openvpn would accept.
#include "tunnel/ProfileCheck.h"
#include "sdk/linux/ProfileBuilder.h"

#include <gtest/gtest.h>

namespace vorlan::tunnel {
namespace {

const char *kCa = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\nAbCd+/==\n-----END CERTIFICATE-----\n";

// The lab's client profile, as testing/vpnlab writes it.
const QByteArray kLabProfile = QByteArray("client\ndev tun\nproto tcp-client\nremote 10.77.0.2 1194\nnobind\n"
                                          "auth-user-pass\nremote-cert-tls server\n"
                                          "verify-x509-name vorlan-lab-server name\n<ca>\n") +
                               kCa + "</ca>\n";

TEST(ProfileCheck, AcceptsOurProfiles) {
    sdk::OpenVPNSettings settings{QString::fromLatin1(kCa), QStringLiteral("vorlan-lab-server"),
                                  QStringLiteral("AES-256-GCM:CHACHA20-POLY1305")};
    for (const QString protocol : {"UDP", "TCP"}) {
        for (const QString ip : {"198.19.0.1", "2001:db8::1"}) {
            sdk::KyrelDatacenters datacenter;
            datacenter.ip = ip;
            sdk::KyrelEndpoint endpoint;
            endpoint.protocol = protocol;
            endpoint.port = 1194;
            const auto profile = sdk::buildProfile(settings, datacenter, endpoint);
            ASSERT_TRUE(profile.ok()) << qPrintable(profile.error().message);
            const auto status = checkProfile(profile.value());
            EXPECT_TRUE(status.ok()) << qPrintable(status ? QString() : status.error().message);
        }
    }
    for (const QByteArray &profile :
         {kLabProfile, QByteArray("client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca "
                                  "/etc/ssl/certs/ca-certificates.crt\n"),
          QByteArray("client\nredirect-gateway def1 bypass-dhcp\nremote 198.19.0.1 443 tcp-client\n")}) {
        const auto status = checkProfile(profile);
        EXPECT_TRUE(status.ok()) << qPrintable(status ? QString() : status.error().message);
    }
}

TEST(ProfileCheck, ReadsDirectivesAsOpenvpnDoes) {
    struct Case {
        const char *name;
        QByteArray profile;
        QList<QByteArray> first; // name and arguments of the first directive
    } cases[] = {
        {"doubleDash", "--remote a 1\n", {"remote", "a", "1"}},
        {"quoted", "\"remote\" \"a b\" 'c\\d'\n", {"remote", "a b", "c\\d"}},
        {"escapedQuote", "remote \"a\\\"b\"\n", {"remote", "a\"b"}},
        {"escapedSpace", "remote a\\ b\n", {"remote", "a b"}},
        {"everyWhitespace", "\v\f\r\tremote\va\fb\r\n", {"remote", "a", "b"}},
        {"comment", "remote a # b\n", {"remote", "a"}},
        {"commentInWord", "remote a#b\n", {"remote", "a#b"}},
        {"semicolonComment", "; remote a\nclient\n", {"client"}},
        {"byteOrderMark", "\xEF\xBB\xBF" "client\n", {"client"}},
        {"noFinalNewline", "client", {"client"}},
        {"backslashSpace", "\\ plugin x\n", {"plugin", "x"}},
        {"inline", "  <ca>\nline\n  </ca> rest\n", {"ca", "line\n"}},
        {"inlineQuotedTag", "\"<ca>\"\nline\n</ca>\n", {"ca", "line\n"}},
        {"inlineNotClosedBySimilarTag", "<ca>\n</ca >\nplugin x\n</ca>\n", {"ca", "</ca >\nplugin x\n"}},
    };
    for (const auto &c : cases) {
        const auto directives = readProfileDirectives(c.profile);
        ASSERT_TRUE(directives.ok()) << c.name << ": " << qPrintable(directives.error().message);
        ASSERT_FALSE(directives.value().empty()) << c.name;
        const ProfileDirective &d = directives.value().front();
        EXPECT_EQ(QList<QByteArray>{d.name} + d.arguments, c.first) << c.name;
    }
}

TEST(ProfileCheck, RefusesEveryOtherDirectiveInEverySpelling) {
    // Directives that load code, run programs, read other files or change
    // what openvpn itself does.
    const QByteArray directives[] = {
        "plugin /tmp/x.so", "config /tmp/other.ovpn", "up /bin/sh", "down /bin/sh", "route-up /bin/sh",
        "route-pre-down /bin/sh", "ipchange /bin/sh", "tls-verify /bin/sh", "auth-user-pass-verify /bin/sh via-env",
        "client-connect /bin/sh", "learn-address /bin/sh", "script-security 3", "setenv PATH /tmp",
        "management 127.0.0.1 7505", "log /etc/passwd", "writepid /etc/passwd", "cd /tmp", "chroot /tmp",
        "daemon", "tmp-dir /tmp", "auth-user-pass /etc/shadow", "pkcs12 /tmp/x.p12", "tls-crypt-v2 /tmp/k",
        "dev tap", "dev /dev/net/tun", "proto udp\x0bplugin", "remote-cert-tls client", "PLUGIN /tmp/x.so",
        "redirect-gateway def1 plugin", "ca \"/tmp/a b\"", "status /tmp/status 1", "ignore-unknown-option plugin",
    };
    // Ways of writing one directive that openvpn reads as that directive.
    const std::function<QByteArray(const QByteArray &)> spellings[] = {
        [](const QByteArray &d) { return d; },
        [](const QByteArray &d) { return "--" + d; },
        [](const QByteArray &d) { return " \t\v\f\r" + d; },
        [](const QByteArray &d) {
            const qsizetype space = d.indexOf(' ');
            return "\"" + (space < 0 ? d : d.left(space)) + "\"" + (space < 0 ? QByteArray() : d.mid(space));
        },
        [](const QByteArray &d) {
            const qsizetype space = d.indexOf(' ');
            return "'" + (space < 0 ? d : d.left(space)) + "'" + (space < 0 ? QByteArray() : d.mid(space));
        },
        [](const QByteArray &d) { return "\\ " + d; },
        [](const QByteArray &d) { return QByteArray(d).replace(' ', '\t') + " # comment"; },
        [](const QByteArray &d) { return QByteArray(d).replace(' ', '\f') + "\r"; },
    };
    for (const QByteArray &directive : directives) {
        for (const auto &spell : spellings) {
            const QByteArray line = spell(directive);
            for (const QByteArray &profile : {kLabProfile + line + "\n", line + "\n" + kLabProfile,
                                              "\xEF\xBB\xBF" + line + "\n" + kLabProfile}) {
                EXPECT_FALSE(checkProfile(profile).ok()) << line.toStdString();
            }
        }
        // As an inline block of its name (a certificate authority may be one).
        const QByteArray name = directive.left(directive.indexOf(' '));
        if (name != "ca")
            EXPECT_FALSE(checkProfile(kLabProfile + "<" + name + ">\nx\n</" + name + ">\n").ok()) << name.toStdString();
    }
}

TEST(ProfileCheck, RefusesTextOpenvpnWouldReadDifferentlyOrNotAtAll) {
    const QByteArray longComment = "#" + QByteArray(254, 'x') + "plugin /tmp/x.so\n";
    const struct {
        const char *name;
        QByteArray profile;
    } cases[] = {
        {"lineSplitByOpenvpnsBuffer", kLabProfile + longComment},
        {"longLineInInlineBlock", "<ca>\n" + QByteArray(254, 'x') + "</ca>\nplugin /tmp/x.so\n</ca>\n"},
        {"nulHidesTheRest", QByteArray("client\0plugin /tmp/x.so\n", 24)},
        {"connectionBlock", kLabProfile + "<connection>\nremote 198.19.0.2\nup /bin/sh\n</connection>\n"},
        {"inlineNeverClosed", "client\n<ca>\n" + QByteArray(kCa)},
        {"unterminatedQuote", "remote \"198.19.0.1\n"},
        {"unterminatedSingleQuote", "remote '198.19.0.1\n"},
        {"badBackslash", "plu\\gin /tmp/x.so\n"},
        {"trailingBackslash", "remote 198.19.0.1\\"},
        {"tooManyParameters", "redirect-gateway" + QByteArray(" def1").repeated(17) + "\n"},
        {"inlineWithArgument", "<ca> x\n</ca>\n"},
        {"clientWithArgument", "client /tmp/x\n"},
        {"remoteWithTooManyArguments", "remote a 1 udp extra\n"},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(checkProfile(c.profile).ok()) << c.name;
}

} // namespace
} // namespace vorlan::tunnel

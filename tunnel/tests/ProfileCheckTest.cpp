// Which profiles openvpn is given: our own profiles (and the test lab's) in
// any spelling openvpn reads the same way; no directive outside the
// allow-list in any spelling openvpn would accept.
#include "tunnel/ProfileCheck.h"
#include "sdk/linux/openvpn/ProfileBuilder.h"
#include "tunnel/scramble/ScrambleOption.h"

#include <QFile>
#include <functional>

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
    sdk::OpenVPNSettings plain;
    plain.caPem = QString::fromLatin1(kCa);
    plain.verifyX509Name = QStringLiteral("vorlan-lab-server");
    plain.cipher = QStringLiteral("AES-256-GCM:CHACHA20-POLY1305");
    const QString key =
        "-----BEGIN OpenVPN Static key V1-----\n0123abcd\n-----END OpenVPN Static key V1-----\n";
    sdk::OpenVPNSettings crypt = plain, auth = plain, v2 = plain;
    crypt.tlsCryptKey = key;
    crypt.certPem = QString::fromLatin1(kCa);
    crypt.keyPem = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n";
    crypt.auth = QStringLiteral("SHA512");
    crypt.tlsVersionMin = QStringLiteral("1.2");
    crypt.tlsCipher = QStringLiteral("TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384");
    auth.tlsAuthKey = key;
    auth.keyDirection = 1;
    v2.tlsCryptV2Key = "-----BEGIN OpenVPN tls-crypt-v2 client key-----\nAbC+/=\n-----END OpenVPN "
                       "tls-crypt-v2 client key-----";
    for (const QString protocol : {"UDP", "TCP"})
        for (const sdk::OpenVPNSettings &settings : {plain, crypt, auth, v2}) {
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
         {kLabProfile,
          QByteArray("client\ndev tun\nremote 198.19.0.1\nauth-user-pass\nca "
                     "/etc/ssl/certs/ca-certificates.crt\n"),
          QByteArray("client\nredirect-gateway def1 bypass-dhcp\nremote 198.19.0.1 443 tcp-client\n")}) {
        const auto status = checkProfile(profile);
        EXPECT_TRUE(status.ok()) << qPrintable(status ? QString() : status.error().message);
    }
}

// openvpn 2.6's sample client profile (examples/sample-config-files/client.conf), its directives as
// they stand there.
const QByteArray kSampleClient =
    "client\ndev tun\nproto udp\nremote my-server-1 1194\nresolv-retry infinite\n"
    "nobind\npersist-key\npersist-tun\nca ca.crt\ncert client.crt\nkey client.key\n"
    "remote-cert-tls server\n;tls-auth ta.key 1\n;cipher x\nverb 3\n;mute 20\n";

// Ways of writing one line that openvpn reads as the same directive.
const std::function<QByteArray(const QByteArray &)> kSpellings[] = {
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

std::string refusalText(const QByteArray &profile) {
    const auto status = checkProfile(profile);
    return status ? std::string() : status.error().message.toStdString();
}

TEST(ProfileCheck, AcceptsWhatOperatorsClientProfilesUse) {
    const QByteArray lines[] = {
        "tls-crypt ta.key",
        "tls-crypt-v2 client-v2.key",
        "tls-auth ta.key",
        "tls-auth ta.key 1",
        "tls-auth /etc/openvpn/ta.key 0",
        "key-direction 1",
        "key-direction 0",
        "cert client.crt",
        "key client.key",
        "extra-certs chain.pem",
        "pkcs12 client.p12",
        "auth SHA256",
        "auth SHA512",
        "cipher AES-256-CBC",
        "cipher AES-256-GCM",
        "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305",
        "data-ciphers-fallback AES-128-CBC",
        "ncp-ciphers AES-256-GCM",
        "tls-version-min 1.2",
        "tls-version-min 1.2 or-highest",
        "tls-version-max 1.3",
        "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384:TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384",
        "tls-ciphersuites TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256",
        "tls-groups X25519:secp384r1",
        "tls-cert-profile preferred",
        "reneg-sec 0",
        "reneg-sec 3600",
        "reneg-sec 3600 300",
        "hand-window 70",
        "ping 10",
        "ping-restart 60",
        "ping-exit 120",
        "ping-timer-rem",
        "keepalive 10 60",
        "inactive 3600",
        "inactive 3600 1000000",
        "explicit-exit-notify",
        "explicit-exit-notify 2",
        "tun-mtu 1500",
        "tun-mtu-extra 32",
        "mssfix",
        "mssfix 1450",
        "mssfix 1492 mtu",
        "fragment 1300",
        "fragment 1400 mtu",
        "mtu-disc yes",
        "compress",
        "compress stub",
        "compress stub-v2",
        "compress lz4",
        "compress lz4-v2",
        "compress lzo",
        "compress migrate",
        "comp-lzo",
        "comp-lzo no",
        "comp-lzo adaptive",
        "allow-compression no",
        "allow-compression asym",
        "persist-key",
        "persist-tun",
        "persist-remote-ip",
        "resolv-retry infinite",
        "resolv-retry 60",
        "remote-random",
        "remote-random-hostname",
        "connect-retry 5",
        "connect-retry 5 300",
        "connect-retry-max 3",
        "connect-timeout 10",
        "server-poll-timeout 4",
        "float",
        "port 1195",
        "rport 443",
        "verb 0",
        "verb 11",
        "mute 20",
        "mute-replay-warnings",
        "pull-filter ignore redirect-gateway",
        "pull-filter ignore \"route 10.\"",
        "pull-filter accept \"dhcp-option DNS\"",
        "route-nopull",
        "remote-cert-eku \"TLS Web Server Authentication\"",
        "remote-cert-eku 1.3.6.1.5.5.7.3.1",
        "remote-cert-ku a0 88",
        "remote-cert-tls server",
        "verify-x509-name vpn.example.net name",
        "verify-x509-name vpn. name-prefix",
        "verify-x509-name \"C=DE, O=Example, CN=vpn.example.net\"",
        "verify-x509-name 'C=DE, CN=vpn' subject",
        "auth-nocache",
        "auth-retry nointeract",
        "static-challenge \"Enter PIN\" 1",
        "static-challenge 'One-time code' 0",
        "askpass",
        "nobind",
        "dev tun",
        "dev tun0",
        "dev-type tun",
        "proto udp",
        "proto udp6",
        "proto tcp",
        "proto tcp4-client",
        "remote vpn.example.net",
        "remote vpn.example.net 1194",
        "remote 2001:db8::1 443 tcp-client",
        "client",
        "tls-client",
        "pull",
        "auth-user-pass",
        "setenv opt block-outside-dns",
        "setenv opt tls-version-min 1.2 or-highest",
        "ignore-unknown-option block-outside-dns",
        "ignore-unknown-option block-outside-dns ncp-ciphers",
        "block-outside-dns",
        "script-security 0",
        "script-security 1",
        "push-peer-info",
        "sndbuf 393216",
        "rcvbuf 393216",
        "fast-io",
        "route-delay 2",
        "route-metric 50",
        "disable-dco",
        "tls-timeout 2",
        "tran-window 3600",
        "replay-window 128 15",
        "reneg-bytes 64000000",
        "crl-verify crl.pem",
        "peer-fingerprint 2F:91:3A",
        "dhcp-option DNS 10.8.0.1",
        "dhcp-option DNS6 fd00::1",
        "dhcp-option DOMAIN corp.example.net",
        "dhcp-option DOMAIN-SEARCH example.net",
        "dhcp-option DISABLE-NBT",
        "route 10.20.0.0 255.255.0.0",
        "route 10.20.0.0 255.255.0.0 vpn_gateway 5",
        "route 192.0.2.10 255.255.255.255 net_gateway",
        "route-ipv6 2001:db8:1::/48",
        "route-ipv6 2001:db8:1::/48 fd00::1 10",
        "block-ipv6",
        "http-proxy proxy.example.net 3128",
        "http-proxy 198.51.100.1 8080 /etc/vorlan/proxy-auth.txt",
        "http-proxy 198.51.100.1 8080 /etc/vorlan/proxy-auth.txt basic",
        "http-proxy 198.51.100.1 8080 auto-nct ntlm",
        "http-proxy-option VERSION 1.1",
        "http-proxy-option AGENT \"Mozilla/5.0 (X11)\"",
        "http-proxy-option CUSTOM-HEADER X-Tenant acme",
        "socks-proxy 198.51.100.1",
        "socks-proxy 198.51.100.1 1080",
        "socks-proxy 198.51.100.1 1080 /etc/vorlan/socks-auth.txt",
        "auth-retry none",
        "setenv CLIENT_CERT 0",
        "setenv FORWARD_COMPATIBLE 1",
        "setenv UV_PLATFORM linux",
        "setenv opt ignore-unknown-option dhcp-option",
    };
    for (const QByteArray &line : lines)
        for (const auto &spell : kSpellings) {
            const QByteArray written = spell(line);
            EXPECT_EQ(refusalText(kLabProfile + written + "\n"), std::string()) << written.toStdString();
        }
    // Inline blocks, at the top and (the remote settings) in a connection block.
    const QByteArray blocks[] = {
        "<tls-crypt>\n-----BEGIN OpenVPN Static key V1-----\n0123abcd\n-----END OpenVPN Static key V1-----\n"
        "</tls-crypt>\n",
        "<tls-auth>\n-----BEGIN OpenVPN Static key V1-----\n0123abcd\n-----END OpenVPN Static key V1-----\n"
        "</tls-auth>\nkey-direction 1\n",
        "<tls-crypt-v2>\n-----BEGIN OpenVPN tls-crypt-v2 client key-----\nAbC=\n"
        "-----END OpenVPN tls-crypt-v2 client key-----\n</tls-crypt-v2>\n",
        "<cert>\n-----BEGIN CERTIFICATE-----\nAbC=\n-----END CERTIFICATE-----\n</cert>\n"
        "<key>\n-----BEGIN PRIVATE KEY-----\nAbC=\n-----END PRIVATE KEY-----\n</key>\n",
        "<extra-certs>\nx\n</extra-certs>\n<pkcs12>\nAbC=\n</pkcs12>\n<crl-verify>\nx\n</crl-verify>\n",
        "<auth-user-pass>\nalice\nsecret # not a comment\n</auth-user-pass>\n",
        "<connection>\nremote a.example.net 1194 udp\nconnect-retry 2\nexplicit-exit-notify "
        "1\n</connection>\n"
        "<connection>\n--remote b.example.net 443\nproto tcp-client\nfloat\n</connection>\n",
    };
    for (const QByteArray &block : blocks)
        EXPECT_EQ(refusalText(kLabProfile + block), std::string()) << block.toStdString();

    EXPECT_EQ(refusalText(kSampleClient), std::string());
    // The copy installed with openvpn, where the documentation is installed.
    QFile installed(QStringLiteral("/usr/share/doc/openvpn/examples/sample-config-files/client.conf"));
    if (installed.open(QIODevice::ReadOnly)) EXPECT_EQ(refusalText(installed.readAll()), std::string());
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
        {"byteOrderMark",
         "\xEF\xBB\xBF"
         "client\n",
         {"client"}},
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
    // Directives that load code, run programs, read other configuration,
    // write files or change what openvpn itself does; and allowed ones with
    // arguments that would.
    const QByteArray directives[] = {
        "plugin /tmp/x.so",
        "config /tmp/other.ovpn",
        "up /bin/sh",
        "down /bin/sh",
        "route-up /bin/sh",
        "route-pre-down /bin/sh",
        "ipchange /bin/sh",
        "tls-verify /bin/sh",
        "auth-user-pass-verify /bin/sh via-env",
        "client-connect /bin/sh",
        "client-disconnect /bin/sh",
        "learn-address /bin/sh",
        "up-delay",
        "up-restart",
        "down-pre",
        "script-security 2",
        "script-security 3",
        "setenv PATH /tmp",
        "setenv-safe PATH /tmp",
        "management 127.0.0.1 7505",
        "management /tmp/m.sock unix",
        "management-client",
        "management-hold",
        "management-query-passwords",
        "management-external-key",
        "log /etc/passwd",
        "log-append /etc/passwd",
        "writepid /etc/passwd",
        "status /tmp/status 1",
        "replay-persist /tmp/r",
        "tmp-dir /tmp",
        "cd /tmp",
        "chroot /tmp",
        "daemon",
        "daemon vpn",
        "syslog",
        "askpass /etc/pass",
        "auth-user-pass /etc/shadow",
        "engine dynamic",
        "providers legacy default",
        "pkcs11-providers /tmp/p.so",
        "pkcs11-id x",
        "iproute /bin/sh",
        "dev-node /dev/sda",
        "dev tap",
        "dev /dev/net/tun",
        "dev-type tap",
        "user nobody",
        "group nogroup",
        "tls-export-cert /tmp",
        "x509-username-field CN",
        "http-proxy 198.51.100.1",
        "http-proxy 198.51.100.1 8080 /etc/auth digest",
        "http-proxy 198.51.100.1 proxy-port",
        "http-proxy-option EXT1 /bin/sh",
        "socks-proxy 198.51.100.1 1080 /etc/auth extra",
        "dhcp-option PROXY_AUTO_CONFIG_URL http://x/",
        "dhcp-option",
        "route",
        "route 10.0.0.0 255.0.0.0 vpn_gateway 5 extra",
        "route-ipv6 2001:db8::/32 fd00::1 5 extra",
        "block-ipv6 yes",
        "setenv LD_PRELOAD /tmp/x.so",
        "setenv GCONV_PATH /tmp",
        "setenv IFS x",
        "setenv NAME value extra",
        "setenv opt",
        "setenv BAD-NAME x",
        "allow-compression yes",
        "proto udp\x0bplugin",
        "remote-cert-tls client",
        "PLUGIN /tmp/x.so",
        "Plugin /tmp/x.so",
        "redirect-gateway def1 plugin",
        "ca \"/tmp/a b\"",
        "ignore-unknown-option plugin",
        "ignore-unknown-option block-outside-dns up",
        "setenv opt plugin /tmp/x.so",
        "setenv opt up /bin/sh",
        "setenv opt setenv opt up /bin/sh",
        "setenv opt connection",
        "connection",
        "verb 12",
        "ping x",
        "keepalive 10",
        "tls-auth ta.key 2",
        "tls-version-min 1.4",
        "compress lz5",
        "pull-filter drop x",
        "static-challenge x 2",
    };
    for (const QByteArray &directive : directives) {
        for (const auto &spell : kSpellings) {
            const QByteArray line = spell(directive);
            for (const QByteArray &profile :
                 {kLabProfile + line + "\n", line + "\n" + kLabProfile,
                  "\xEF\xBB\xBF" + line + "\n" + kLabProfile,
                  kLabProfile + "<connection>\nremote a\n" + line + "\n</connection>\n"}) {
                EXPECT_FALSE(checkProfile(profile).ok()) << line.toStdString();
            }
        }
        // As an inline block of its name (certificates and keys may be one).
        const QByteArray name = directive.left(directive.indexOf(' '));
        if (name != "ca" && name != "tls-auth" && name != "auth-user-pass")
            EXPECT_FALSE(checkProfile(kLabProfile + "<" + name + ">\nx\n</" + name + ">\n").ok())
                << name.toStdString();
    }
}

TEST(ProfileCheck, NamesEveryRefusalWithItsTrueLine) {
    const struct {
        const char *name;
        QByteArray profile;
        std::string refusals;
    } cases[] = {
        {"two refusals", "client\nplugin /tmp/x.so\ndev tun\n# comment\nup /bin/sh\nverb 3\n",
         "profile line 2: the directive \"plugin\" is not allowed: it loads a module into openvpn; "
         "profile line 5: the directive \"up\" is not allowed: it runs a program"},
        {"after an inline block", "<ca>\na\nb\n</ca>\nlog /tmp/x\nverb 99\n",
         "profile line 5: the directive \"log\" is not allowed: it writes a file outside the tunnel's own "
         "folder; "
         "profile line 6: arguments of \"verb\" that are not allowed"},
        {"inside a connection block",
         "client\n<connection>\nremote a\n\nup /bin/sh\n</connection>\nremote-cert-tls client\n",
         "profile line 5: the directive \"up\" is not allowed: it runs a program; "
         "profile line 7: arguments of \"remote-cert-tls\" that are not allowed"},
        {"each for its own reason",
         "config /tmp/o.ovpn\nauth-user-pass /tmp/creds\nscript-security 2\nmanagement-hold\n"
         "setenv LD_PRELOAD /tmp/x.so\nsetenv opt engine dynamic\nno-such-thing\n",
         "profile line 1: the directive \"config\" is not allowed: it reads another configuration; "
         "profile line 2: arguments of \"auth-user-pass\" that are not allowed: with an argument it reads "
         "the "
         "credentials from a file; "
         "profile line 3: arguments of \"script-security\" that are not allowed: above 1 it lets openvpn run "
         "programs; "
         "profile line 4: the directive \"management-hold\" is not allowed: the tunnel drives openvpn's "
         "management interface itself; "
         "profile line 5: arguments of \"setenv\" that are not allowed: a name that changes what a program "
         "loads or runs, or a value of more than one line; "
         "profile line 6: the directive \"engine\" is not allowed: it loads a module into openvpn; "
         "profile line 7: the directive \"no-such-thing\" is not allowed: it is not one of the client "
         "directives allowed here"},
        // The first closing tag ends the outer block, as openvpn reads it.
        {"a connection block in another",
         "<connection>\n<connection>\nremote a\n</connection>\n</connection>\n",
         "profile line 5: no end tag <//connection>"},
        {"an inline block that cannot be one", "client\n<verb>\n3\n</verb>\n",
         "profile line 2: \"verb\" cannot be an inline block"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(refusalText(c.profile), c.refusals) << c.name;
}

TEST(ProfileCheck, LineNumbersStayTrueOnceTheScrambleOptionIsTakenOut) {
    // The tunnel's road: the option is taken out, then the rest is checked.
    const std::string profile = "client\nscramble xormask key\ndev tun\n<scramble>\nreverse\n</scramble>\n"
                                "up /bin/sh\nscramble reverse\ncd /tmp\n";
    const auto taken = takeScrambleOption(profile);
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    EXPECT_EQ(refusalText(QByteArray::fromStdString(taken.value().profile)),
              "profile line 7: the directive \"up\" is not allowed: it runs a program; "
              "profile line 9: the directive \"cd\" is not allowed: it moves openvpn out of the tunnel's own "
              "folder");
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
        {"connectionBlockNeverClosed", kLabProfile + "<connection>\nremote 198.19.0.2\n"},
        {"longLineInConnectionBlock",
         kLabProfile + "<connection>\n" + QByteArray(254, 'x') + "\n</connection>\n"},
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

#pragma once
// Which profiles openvpn may be given. openvpn runs with network privileges
// and its profile can load code, run scripts, read other configuration and
// write files, so a profile may hold only directives a client profile uses
// safely (one table in ProfileCheck.cpp), each with the arguments it takes;
// a "<connection>" block's lines are checked the same way. The profile is split
// into directives the way openvpn reads its configuration file: lines of at
// most 255 bytes, leading "--" dropped, '#' and ';' comments, double quotes
// with backslash escapes, single quotes without, every C whitespace
// character a separator, and "<name>" … "</name>" inline blocks.
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <vector>

namespace vorlan::tunnel {

struct ProfileDirective {
    QByteArray name;
    QList<QByteArray> arguments; // an inline block has one: its text
    bool isInline = false;
    int line = 0; // 1-based, where the directive starts
};

// The directives as openvpn would read them; an error where openvpn would
// stop (or where its reading depends on more than the text: NUL bytes, lines
// too long for its buffer).
Result<std::vector<ProfileDirective>> readProfileDirectives(const QByteArray &profile);

// Ok when every directive is allowed; otherwise an error naming every refused
// directive with its line ("profile line N: …", joined by "; ").
Status checkProfile(const QByteArray &profile);

// The one remote of a profile with its port and protocol as openvpn would
// take them (the profile's "proto" and "port" or "rport" where the remote
// names none). None where it names several or none, or has connection
// blocks: openvpn chooses then.
struct ProfileRemote {
    QByteArray host;
    QByteArray port;
    QByteArray proto;
    int line = 0; // of the remote directive
};
std::optional<ProfileRemote> singleRemote(const QByteArray &profile);

} // namespace vorlan::tunnel

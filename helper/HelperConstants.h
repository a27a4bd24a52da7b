#pragma once
// Names and defaults the helper shares with its client: the label, the
// socket, the anchor file, the table of our own and the reply numbers.
namespace vorlan::helper {

inline constexpr const char *kHelperLabel = "com.vorlan.vpn.mac.helpertool";
inline constexpr const char *kDefaultSocketPath = "/run/com.vorlan.vpn.mac.helpertool.sock";
inline constexpr const char *kDefaultAnchorFilePath =
    "/etc/com.vorlan.vpn.mac.helpertool/com.iks.rules.com.vorlan.vpn.mac.helpertool";
inline constexpr const char *kDefaultSignerKeyPath = "/etc/com.vorlan.vpn.mac.helpertool/signer.pub";
inline constexpr const char *kDefaultSystemctlPath = "/usr/bin/systemctl";
// The tunnel program's file name: the one caller, besides root, whose DNS
// servers the helper puts in place.
inline constexpr const char *kTunnelProgramName = "com.vorlan.vpn.mac.packet-tunnel";
inline constexpr const char *kTableFamily = "inet";
inline constexpr const char *kTableName = "vorlan_killswitch";
inline constexpr const char *kSocketUnit = "com.vorlan.vpn.mac.helpertool.socket";
inline constexpr const char *kServiceUnit = "com.vorlan.vpn.mac.helpertool.service";

// One-element replies that are not a tool's exit status.
inline constexpr int kReplyCannotServe = -1;  // no client to log to, or the rule file not written
inline constexpr int kReplyBadRequest = -2;   // undecodable list, unknown word or missing argument
inline constexpr int kReplyRulesRefused = -3; // rule text that may touch more than our table
// The rules loaded are another user's (only they or root may see, lift or
// replace them), or the command is root's alone.
inline constexpr int kReplyNotYours = -4;
inline constexpr int kStatusToolNotStarted = 127;
inline constexpr int kStatusToolTimedOut = 124;
inline constexpr int kStatusToolCrashed = 128;

} // namespace vorlan::helper

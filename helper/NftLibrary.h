#pragma once
// nftables in the helper's own process: one context per command, so a load
// costs a netlink transaction rather than starting the nft program.
#include <QByteArray>
#include <QString>

namespace vorlan::helper {

struct NftResult {
    int status = 0;    // as the nft program exits: 0 done, 1 failed
    QByteArray output; // what nft would print on standard output
    QByteArray errors; // what nft would print on standard error
};

// Runs the commands in the file as one transaction (`nft -f <path>`).
NftResult runNftFile(const QString &path);
// Runs the commands in the text as one transaction (`nft -f -`, or `nft <words>`).
NftResult runNftText(const QByteArray &text);

} // namespace vorlan::helper

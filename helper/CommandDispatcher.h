#pragma once
// The helper's one request: decode the command list, run the command's
// tools through the work queue, send diagnostic lines to the last client and
// answer once with a one-element reply.
#include "helper/ClientProxy.h"
#include "helper/DnsKeeper.h"
#include "helper/HelperConstants.h"
#include "helper/RuleTextChecker.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace vorlan::helper {

class ToolRunner;

struct DispatcherSettings {
    // Empty: nftables through its library in this process; set: this nft program.
    QString nftPath;
    QString systemctlPath = QString::fromLatin1(kDefaultSystemctlPath);
    QString anchorFilePath = QString::fromLatin1(kDefaultAnchorFilePath);
    QString tableFamily = QString::fromLatin1(kTableFamily);
    QString tableName = QString::fromLatin1(kTableName);
    QString version = QStringLiteral(VORLAN_HELPER_VERSION);
    DnsSettings dns;
};

class CommandDispatcher {
public:
    using Reply = std::function<void(const QVariant &)>;
    using ProxyLookup = std::function<std::shared_ptr<ClientProxy>()>;

    CommandDispatcher(DispatcherSettings settings, ProxyLookup lastClientProxy, ToolRunner &runner);

    // `pathsData` is not read. `reply` is called at most once. `caller` is
    // the user the client's process ran as when it connected; `client` names
    // its connection (what it set up lasts as long as that); `dnsRefusal`
    // says why it may not change the DNS (empty: it may; see CallerCheck).
    void connectWithPaths(const QByteArray &pathsData, const QByteArray &arguments, Reply reply, uid_t caller,
                          const void *client = nullptr,
                          const QString &dnsRefusal = QStringLiteral("the caller was not checked for it"));
    // The client's connection ended: what it set up is taken back.
    void clientGone(const void *client) { dns_.clientGone(client); }

    // True while a request has not been answered yet.
    bool isBusy() const { return *inFlight_ > 0; }

private:
    struct Request;

    void getVersion(const std::shared_ptr<Request> &request);
    void enableFirewall(const std::shared_ptr<Request> &request, const QString &ruleText, uid_t caller);
    void disableFirewall(const std::shared_ptr<Request> &request);
    void isVPNFirewallEnabled(const std::shared_ptr<Request> &request, const QString &address);
    void isAnyFirewallEnabled(const std::shared_ptr<Request> &request);
    void unloadAndInstallHelper(const std::shared_ptr<Request> &request, uid_t caller);
    void setDNS(const std::shared_ptr<Request> &request, const QStringList &list, uid_t caller,
                const void *client);
    void revertDNS(const std::shared_ptr<Request> &request, const QString &device, const void *client);

    // Queues one nft command (`nft <arguments>`, with `input` as the file
    // when the arguments are `-f -`).
    void runNft(const QStringList &arguments, const QByteArray &input,
                std::function<void(const QByteArray &)> onOutput, std::function<void(int)> onFinished);
    // Runs `nft list table <ours>`, passing its output on as it arrives.
    void listOurTable(std::function<void(const QString &)> onText, std::function<void(int)> onFinished);
    QStringList tableArguments() const;
    // Who loaded the rules in our table: kept beside the anchor file, so a
    // helper started later still knows.
    QString ownerFilePath() const;
    std::optional<uid_t> owner() const;
    // Runs `go` when `caller` may see and change our table: root, the user
    // who loaded it, anyone when it is not loaded or nobody is recorded.
    // Otherwise answers kReplyNotYours.
    void whenCallerMayTouch(const std::shared_ptr<Request> &request, uid_t caller, std::function<void()> go);

    DispatcherSettings settings_;
    ProxyLookup lastClientProxy_;
    ToolRunner &runner_;
    RuleTextChecker checker_;
    DnsKeeper dns_;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

} // namespace vorlan::helper

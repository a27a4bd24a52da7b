/*
 * Checks a request's command word, arguments and caller, then queues nft, systemctl or DNS work on
 * the shared runner and answers from the completion callbacks. Those callbacks share one Request,
 * which keeps it alive after connectWithPaths has returned. Commands that touch the firewall table
 * pass an ownership gate, based on a uid file that is written after a successful load and removed
 * after a successful delete. Many callbacks also capture the dispatcher itself, so it has to
 * outlive the work it has queued.
 */
#include "helper/CommandDispatcher.h"

#include "helper/AddressMatch.h"
#include "helper/AnchorFile.h"
#include "helper/NftLibrary.h"
#include "helper/CommandCodec.h"
#include "helper/HelperLog.h"
#include "helper/ToolRunner.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstdio>
#include <unistd.h>

namespace vorlan::helper {

// One request's reply block, answered at most once; counts as in flight
// until answered or dropped.
struct CommandDispatcher::Request {
    // The counter is shared with the dispatcher rather than borrowed from it, so a request
    // destroyed after the dispatcher still has a counter to lower.
    Request(Reply reply, std::shared_ptr<int> inFlight)
        : reply_(std::move(reply)), inFlight_(std::move(inFlight)) {
        ++*inFlight_;
    }
    // Dropping the last reference without an answer lowers the count but sends no reply.
    ~Request() { finish(); }
    void answer(const QVariant &value) {
        if (!reply_) return;
        auto reply = std::move(reply_);
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly; the
        // test above relies on that to ignore a second answer.
        reply_ = nullptr;
        // Comes before the reply, so code run by the reply no longer finds this request counted as
        // in flight.
        finish();
        reply(value);
    }
    void answerStatus(int status) { answer(QVariant::fromValue<qint64>(status)); }
    std::shared_ptr<ClientProxy> proxy;

private:
    void finish() {
        // Both answer() and the destructor come here; without the flag an answered request would
        // lower the count twice.
        if (done_) return;
        done_ = true;
        --*inFlight_;
    }
    Reply reply_;
    std::shared_ptr<int> inFlight_;
    bool done_ = false;
};

// settings_ is declared before dns_ and is therefore filled when dns_ copies its part from it; the
// parameter has been moved from by then.
CommandDispatcher::CommandDispatcher(DispatcherSettings settings, ProxyLookup lastClientProxy,
                                     ToolRunner &runner)
    : settings_(std::move(settings)), lastClientProxy_(std::move(lastClientProxy)), runner_(runner),
      dns_(settings_.dns, runner) {}

void CommandDispatcher::runNft(const QStringList &arguments, const QByteArray &input,
                               std::function<void(const QByteArray &)> onOutput,
                               std::function<void(int)> onFinished) {
    if (!settings_.nftPath.isEmpty()) {
        runner_.enqueue({settings_.nftPath, arguments, input, std::move(onOutput), std::move(onFinished), {}});
        return;
    }
    ToolRun run{{}, {}, {}, std::move(onOutput), std::move(onFinished), {}};
    // Arguments and input are captured by value because the runner may call this after runNft has
    // returned. Three forms are told apart: "-f -" loads the input, "-f <path>" loads that file,
    // and other arguments are joined with spaces into one command, so the words list, table,
    // family and name become "list table <family> <name>".
    run.inProcess = [arguments, input](const std::function<void(const QByteArray &)> &output) {
        NftResult result;
        if (arguments.size() == 2 && arguments.front() == QLatin1String("-f"))
            result = arguments.back() == QLatin1String("-") ? runNftText(input) : runNftFile(arguments.back());
        else
            result = runNftText(arguments.join(QLatin1Char(' ')).toUtf8());
        output(result.output);
        // As the program's standard error went: to the journal.
        if (!result.errors.isEmpty()) {
            std::fwrite(result.errors.constData(), 1, static_cast<size_t>(result.errors.size()), stderr);
            std::fflush(stderr);
        }
        return result.status;
    };
    runner_.enqueue(std::move(run));
}

QStringList CommandDispatcher::tableArguments() const {
    return {QStringLiteral("table"), settings_.tableFamily, settings_.tableName};
}

// Derived from the anchor path, so "/x/rules" gives "/x/rules.owner" and another anchor setting
// brings its own record.
QString CommandDispatcher::ownerFilePath() const {
    return settings_.anchorFilePath + QStringLiteral(".owner");
}

std::optional<uid_t> CommandDispatcher::owner() const {
    QFile file(ownerFilePath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    // Trimming removes the newline that enableFirewall writes after the number: "1000\n" is read
    // as 1000.
    const qulonglong uid = file.read(32).trimmed().toULongLong(&ok);
    // A larger number would be cut down by the cast below: 4294967296 would turn into 0, which is
    // root. It counts as no record instead.
    if (!ok || uid > 0xffffffffULL) return std::nullopt;
    return static_cast<uid_t>(uid);
}

// Root, the recorded user and a missing record pass at once, without queueing anything. With 1000
// recorded, callers 0 and 1000 go straight on, while 1001 waits for a listing of the table: status
// 0 means it is loaded and the caller is refused, another status lets the caller through. So `go`
// may run before or after this method returns, and must own what it uses.
void CommandDispatcher::whenCallerMayTouch(const std::shared_ptr<Request> &request, uid_t caller,
                                           std::function<void()> go) {
    const auto loadedBy = owner();
    if (caller == 0 || !loadedBy || *loadedBy == caller) return go();
    // Recorded for someone else: theirs while the table is there (a reboot or
    // root's own nft may have removed it since).
    runNft(QStringList{QStringLiteral("list")} + tableArguments(), {}, nullptr,
           [request, go = std::move(go)](int listed) {
               if (listed != 0) return go();
               // The proxy can be null here: disableFirewall passes this gate without being among
               // the words that need one.
               if (request->proxy) request->proxy->logWithStdErr(QStringLiteral("Rules of another user"));
               request->answerStatus(kReplyNotYours);
           });
}

// Tests run from general to specific: a readable list, a client to log to, a known word with
// enough arguments, then permission for DNS. Each early exit answers before it returns, because a
// request that is merely dropped would leave the client without a reply.
void CommandDispatcher::connectWithPaths(const QByteArray &, const QByteArray &arguments, Reply reply,
                                         uid_t caller, const void *client, const QString &dnsRefusal) {
    auto request = std::make_shared<Request>(std::move(reply), inFlight_);
    auto words = decodeCommandList(arguments);
    if (!words || words.value().isEmpty()) {
        request->answerStatus(kReplyBadRequest);
        return;
    }
    auto proxy = lastClientProxy_();
    if (!proxy) {
        request->answerStatus(kReplyCannotServe);
        return;
    }
    const QStringList &list = words.value();
    const QString &word = list.front();
    proxy->logWithStdErr(QStringLiteral("connectWithPaths - - - ") + word);

    const bool needsProxy = word == QLatin1String("getVersion") || word == QLatin1String("enableFirewall") ||
                            word == QLatin1String("isVPNFirewallEnabled") ||
                            word == QLatin1String("isAnyFirewallEnabled");
    const bool needsArgument = word == QLatin1String("enableFirewall") ||
                               word == QLatin1String("isVPNFirewallEnabled") ||
                               word == QLatin1String("setDNS");
    const bool known = needsProxy || word == QLatin1String("disableFirewall") ||
                       word == QLatin1String("unloadAndInstallHelper") || word == QLatin1String("setDNS") ||
                       word == QLatin1String("revertDNS");
    // The size counts the word itself, so a lone "enableFirewall" has size 1 and is refused. The
    // list.at(1) calls below depend on this test.
    if (!known || (needsArgument && list.size() < 2)) {
        request->answerStatus(kReplyBadRequest);
        return;
    }
    if ((word == QLatin1String("setDNS") || word == QLatin1String("revertDNS")) && !dnsRefusal.isEmpty()) {
        // The whole machine's names would follow: only a caller its user cannot steer.
        const QString line = QStringLiteral("%1 refused: %2").arg(word, dnsRefusal);
        helperLog(QByteArray("@Helper " + line.toUtf8()).constData());
        proxy->logWithStdErr(QStringLiteral("DNS: ") + line);
        request->answerStatus(kReplyNotYours);
        return;
    }
    if (needsProxy) {
        request->proxy = lastClientProxy_();
        if (!request->proxy) {
            // getVersion answers with a text when it succeeds, so its failure is a text too; the
            // other words answer with a number.
            if (word == QLatin1String("getVersion"))
                request->answer(QStringLiteral("-10"));
            else
                request->answerStatus(kReplyCannotServe);
            return;
        }
    }
    // enableFirewall gets the caller and enters the ownership gate itself, after checking its
    // rules; the other table commands enter it here. The final else can only mean
    // unloadAndInstallHelper, since the test for known words has turned the rest away.
    if (word == QLatin1String("getVersion"))
        getVersion(request);
    else if (word == QLatin1String("enableFirewall"))
        enableFirewall(request, list.at(1), caller);
    else if (word == QLatin1String("disableFirewall"))
        whenCallerMayTouch(request, caller, [this, request] { disableFirewall(request); });
    else if (word == QLatin1String("isVPNFirewallEnabled"))
        whenCallerMayTouch(request, caller,
                           [this, request, address = list.at(1)] { isVPNFirewallEnabled(request, address); });
    else if (word == QLatin1String("isAnyFirewallEnabled"))
        whenCallerMayTouch(request, caller, [this, request] { isAnyFirewallEnabled(request); });
    else if (word == QLatin1String("setDNS"))
        setDNS(request, list, caller, client);
    else if (word == QLatin1String("revertDNS"))
        revertDNS(request, list.value(1), client);
    else
        unloadAndInstallHelper(request, caller);
}

void CommandDispatcher::setDNS(const std::shared_ptr<Request> &request, const QStringList &list, uid_t caller,
                               const void *client) {
    // setDNS <interface> <servers, space-separated> [<search domains, space-separated>]
    if (list.size() < 3 || !client) return request->answerStatus(kReplyBadRequest);
    // A missing fourth element gives an empty text and thus no search domains, and repeated spaces
    // add no empty entries: "a  b" yields two servers. The proxy is looked up now, so a note that
    // arrives later still goes to the client that was the last one at the time of the request.
    dns_.set(client, caller, list.at(1), list.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts),
             list.value(3).split(QLatin1Char(' '), Qt::SkipEmptyParts),
             [request, proxy = lastClientProxy_()](int status, const QString &note) {
                 if (!note.isEmpty() && proxy) proxy->logWithStdErr(QStringLiteral("DNS: ") + note);
                 request->answerStatus(status);
             });
}

void CommandDispatcher::revertDNS(const std::shared_ptr<Request> &request, const QString &device,
                                  const void *client) {
    // Length zero is allowed because the device may be left out of the request, in which case
    // list.value(1) is empty. Fifteen characters is the longest interface name Linux accepts.
    static const QRegularExpression interfaceName(QStringLiteral("^[A-Za-z0-9_.-]{0,15}$"));
    if (!interfaceName.match(device).hasMatch()) return request->answerStatus(kReplyBadRequest);
    dns_.revert(client, device, [request, proxy = lastClientProxy_()](int status, const QString &note) {
        if (!note.isEmpty() && proxy) proxy->logWithStdErr(QStringLiteral("DNS: ") + note);
        request->answerStatus(status);
    });
}

void CommandDispatcher::getVersion(const std::shared_ptr<Request> &request) {
    request->proxy->logWithStdErr(QStringLiteral("connectWithPaths - - - CFBundleShortVersionString "));
    request->answer(settings_.version.isEmpty() ? QStringLiteral("0") : settings_.version);
}

// Works in a fixed order: check the text, pass the ownership gate, write the anchor file, load it
// with nft, record the owner. Text that fails the check reaches neither the file nor nft.
void CommandDispatcher::enableFirewall(const std::shared_ptr<Request> &request, const QString &ruleText,
                                       uid_t caller) {
    request->proxy->logWithStdErr(QStringLiteral("enableFirewall"));
    // The text is loaded as root: only rules our own generator makes.
    if (auto checked = checker_.check(ruleText); !checked) {
        request->proxy->logWithStdErr(QStringLiteral("Rules refused: ") + checked.error().message);
        request->answerStatus(kReplyRulesRefused);
        return;
    }
    // The file is written inside the gate, so a caller who is turned away leaves the present
    // owner's anchor file as it was.
    whenCallerMayTouch(request, caller, [this, request, ruleText, caller] {
        if (auto written = writeAnchorFile(settings_.anchorFilePath, ruleText.toUtf8()); !written) {
            request->answerStatus(kReplyCannotServe);
            return;
        }
        request->proxy->logWithStdErr(QStringLiteral("- - - writeFirewallRules - - - "));
        // One nft transaction replaces our table, so the old rules stay in force
        // until the new ones are in: no moment without a kill switch.
        runNft({QStringLiteral("-f"), settings_.anchorFilePath}, {}, nullptr,
               [this, request, caller](int status) {
                   // The owner is recorded after nft reports success; a failed load keeps the
                   // earlier record, which still matches the rules in force.
                   if (status == 0 && !writeAnchorFile(ownerFilePath(), QByteArray::number(caller) + '\n')) {
                       // Nobody recorded rather than the wrong user: the owner keeps the way back.
                       ::unlink(QFile::encodeName(ownerFilePath()).constData());
                   }
                   // This is nft's status even if the owner could not be recorded, since the rules
                   // are loaded by then.
                   request->answerStatus(status);
               });
    });
}

void CommandDispatcher::disableFirewall(const std::shared_ptr<Request> &request) {
    // Declaring the table first makes the delete succeed when it is absent.
    const QString batch =
        QStringLiteral("table %1 %2\ndelete table %1 %2\n").arg(settings_.tableFamily, settings_.tableName);
    runNft({QStringLiteral("-f"), QStringLiteral("-")}, batch.toUtf8(), nullptr, [this, request](int status) {
        // After a failed delete the record stays, so a table that is still loaded keeps its owner.
        if (status == 0) ::unlink(QFile::encodeName(ownerFilePath()).constData());
        request->answerStatus(status);
    });
}

void CommandDispatcher::listOurTable(std::function<void(const QString &)> onText,
                                     std::function<void(int)> onFinished) {
    // Output chunks may end inside a multi-byte character, so one decoder is kept for the whole
    // listing. If a chunk ends with 0xC3 and the next starts with 0xA9, the first byte is held
    // back and both come out together as one letter.
    auto decoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    runNft(QStringList{QStringLiteral("list")} + tableArguments(), {},
           [decoder, onText = std::move(onText)](const QByteArray &chunk) {
               const QString text = decoder->decode(chunk);
               if (!text.isEmpty()) onText(text);
           },
           std::move(onFinished));
}

// Lists the table twice: the first run goes to the client's log and shows whether the table is
// loaded, the second is collected and searched for the address. The second is queued from the
// first one's completion, and is skipped when the first fails.
void CommandDispatcher::isVPNFirewallEnabled(const std::shared_ptr<Request> &request,
                                             const QString &address) {
    auto proxy = request->proxy;
    proxy->logWithStdErr(QStringLiteral("firewallEnabled"));
    listOurTable([proxy](const QString &text) { proxy->logWithStdErr(text); },
                 [this, request, proxy, address](int enabled) {
                     QString message = QStringLiteral("Enabled result: %1\n").arg(enabled);
                     if (enabled != 0) {
                         proxy->logWithStdErr(message);
                         request->answerStatus(enabled);
                         return;
                     }
                     // Two buffers, because the log text starts with the result line while the
                     // address search must see nothing but nft's listing.
                     auto state = std::make_shared<QString>(message);
                     auto listing = std::make_shared<QString>();
                     listOurTable(
                         [state, listing](const QString &text) {
                             state->append(text);
                             listing->append(text);
                         },
                         [request, proxy, state, listing, address](int listed) {
                             // Zero means loaded with the address present, 1 means loaded without
                             // it, and a failed second listing passes on nft's own status.
                             const int present =
                                 listed != 0 ? listed : (listingContainsAddress(*listing, address) ? 0 : 1);
                             if (present != 0) {
                                 state->append(QStringLiteral("Address present result: %1").arg(present));
                                 proxy->logWithStdErr(*state);
                             }
                             request->answerStatus(present);
                         });
                 });
}

// The answer is the status of listing our own table, so 0 means it is loaded; rules in other
// tables play no part.
void CommandDispatcher::isAnyFirewallEnabled(const std::shared_ptr<Request> &request) {
    auto proxy = request->proxy;
    proxy->logWithStdErr(QStringLiteral("anyFirewallEnabled"));
    listOurTable([proxy](const QString &text) { proxy->logWithStdErr(text); },
                 [request, proxy](int status) {
                     proxy->logWithStdErr(QStringLiteral("Any enabled result: %1\n").arg(status));
                     request->answerStatus(status);
                 });
}

// Queues a stop and installs nothing. The socket unit is stopped with the service, because a
// socket left active would start the service again at the next connection.
void CommandDispatcher::unloadAndInstallHelper(const std::shared_ptr<Request> &request, uid_t caller) {
    // Stopping the helper's units is the administrator's (the package's
    // scripts run as root), not any signed caller's.
    if (caller != 0) {
        request->answerStatus(kReplyNotYours);
        return;
    }
    // --no-block: the stop is queued, so the reply can still go out before
    // systemd stops this very process.
    runner_.enqueue({settings_.systemctlPath,
                     {QStringLiteral("--no-block"), QStringLiteral("stop"), QString::fromLatin1(kSocketUnit),
                      QString::fromLatin1(kServiceUnit)},
                     {},
                     nullptr,
                     [request](int status) { request->answerStatus(status); },
                     {}});
}

} // namespace vorlan::helper

// Arbitrary bytes as app messages to a connected provider: every message gets
// exactly one well-formed reply and nothing crashes, also across pauses and
// resumes the inputs trigger.
#include "platform/KeyedArchive.h"
#include "tunnel/PacketTunnelProvider.h"
#include "tunnel/tests/TunnelFakes.h"

#include <cstdio>
#include <cstdlib>

using namespace vorlan::tunnel;

namespace {

// Brings a provider to the connected state on fakes alone. The order matters: configuration,
// start, network settings and then the CONNECTED event, each building on the step before.
struct Harness {
    std::shared_ptr<testing::FakeSystem> system = std::make_shared<testing::FakeSystem>();
    // The client factory below captures this same record, which is how the harness reaches the
    // delegate of a client that the provider owns.
    std::shared_ptr<testing::FakeClient::Record> client = std::make_shared<testing::FakeClient::Record>();
    std::shared_ptr<testing::ManualScheduler> scheduler = std::make_shared<testing::ManualScheduler>();
    std::shared_ptr<PacketTunnelProvider> provider;

    Harness() {
        provider = KyrelPacketTunnelProvider::make<PacketTunnelProvider>(
            system, KyrelPacketTunnelProvider::Dependencies{
                        [record = client] { return std::make_unique<testing::FakeClient>(record); },
                        scheduler, [](const QString &, const QVariantMap &) {}, nullptr, nullptr});
        const auto credentials = vorlan::platform::KeyedArchive::archive(
            QVariantMap{{QStringLiteral("username"), QStringLiteral("u")},
                        {QStringLiteral("password"), QStringLiteral("p")}});
        provider->setProviderConfiguration(QVariantMap{{QStringLiteral("ovpn"), QByteArray("client\n")},
                                                       {QStringLiteral("AppGroup"), QStringLiteral("g")},
                                                       {QStringLiteral("credentials"), credentials.value()}});
        provider->startTunnel({}, [](std::optional<ProviderError>) {});
        TunnelNetworkSettings settings;
        settings.interfaceName = QStringLiteral("tun0");
        settings.ipv4Settings = IPSettings{{{QStringLiteral("10.0.0.2"), 24, {}}}, {}, {}};
        settings.dnsSettings = DNSSettings{{QStringLiteral("10.0.0.1")}, {}};
        client->delegate->configureTunnel(settings, [](std::optional<vorlan::Error>) {});
        client->delegate->handleEvent(QStringLiteral("CONNECTED"), {});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built on the first input and kept for the whole process, so a pause left by one input is
    // still there for the next. A crash may therefore need the earlier inputs to show again.
    static Harness harness;
    int replies = 0;
    // The callback refers to a local counter, so the reply has to come before this function
    // returns.
    harness.provider->handleAppMessage(
        QByteArray(reinterpret_cast<const char *>(data), int(size)), [&](std::optional<QByteArray> reply) {
            ++replies;
            if (!reply || !(reply->startsWith("success|") || reply->startsWith("error|"))) std::abort();
        });
    // Catches a missing reply as well as a second one, provided both happen within the call.
    if (replies != 1) std::abort();
    // Time passes now and then, and the list of scheduled resumes stays short.
    if ((size > 0 && data[0] == 'F') || harness.scheduler->scheduled.size() > 64)
        harness.scheduler->fireAll();
    // The fake system lives as long as the harness, so its records are dropped after each input to
    // keep them from piling up.
    harness.system->applied.clear();
    harness.system->logs.clear();
    return 0;
}

/*
 * Lets dashboard tests play through a connection without a network: nothing here dials, and no
 * request is answered by itself. A test sets the status and start time that the dashboard will
 * read, lets it act, and then looks at the recorded calls in order. Completions are kept rather
 * than run, so the test decides when a request ends and with what result. For tests that need an
 * earlier connection, a helper writes its record into the defaults.
 */
#pragma once
// Fakes of the dashboard's two seams: the SDK manager operations and the
// facade's connect operations. Both record what they were asked.
#include "app/dashboard/DashboardVpn.h"
#include "app/vpn/ConnectionRecords.h"

#include <QStringList>

namespace vorlan::dashboard::test_support {

class FakeVpn : public DashboardVpn {
public:
    // Changes only when a test assigns it: disconnect(), pause() and the rest are recorded but
    // leave it alone, so a test that needs the new state must set it before it broadcasts.
    int status = 1;
    // Empty until a test sets it, which reads as no connection time being known.
    std::optional<QDateTime> started;
    QStringList calls;
    int currentStatus() const override { return status; }
    void disconnect() override { calls << QStringLiteral("disconnect"); }
    void cancel() override { calls << QStringLiteral("cancel"); }
    void reconnectWithoutConnectivityCheck() override { calls << QStringLiteral("reconnect"); }
    std::optional<QDateTime> connectedTime() const override { return started; }
    // Held until the test answers them.
    std::vector<std::function<void(std::optional<Error>)>> pending;
    // Puts the timer into the recorded text, so pause(5) is found as "pause 5". The completion
    // joins the same list that resume() uses, in the order of asking, and stays there after the
    // test has called it.
    void pause(int timer, std::function<void(std::optional<Error>)> completion) override {
        calls << QStringLiteral("pause %1").arg(timer);
        pending.push_back(std::move(completion));
    }
    void resume(std::function<void(std::optional<Error>)> completion) override {
        calls << QStringLiteral("resume");
        pending.push_back(std::move(completion));
    }
};

class FakeConnect : public ConnectOperations {
public:
    // One shape for all five connect operations, told apart by `operation`. Values an operation
    // does not receive stay empty or false.
    struct Call {
        QString operation;
        inventory::ServerPtr server;
        foundation::LastConnection context;
        // Filled by the dedicated IP operation only.
        QList<account::DedicatedIPHost> hosts;
        // Set by connect() only, so having a value already marks a "smart" call.
        std::optional<sdk::KyrelProperties> properties;
        bool rejectWhenBusy = false;
        // Only the dedicated IP operation passes this on; false in another call says nothing about
        // what was asked.
        bool allowProtocolFallback = false;
        // Kept and not called; the test runs it to finish the connect.
        Completion completion;
    };
    std::vector<Call> calls;
    int recommendedFetches = 0;

    void connectToCountry(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                          bool rejectWhenBusy, Completion completion) override {
        // The values follow the order of Call's fields: the two empty braces are hosts and
        // properties, and the two flags after them are both bool, so swapping those would compile
        // unnoticed.
        calls.push_back(
            {QStringLiteral("country"), server, context, {}, {}, rejectWhenBusy, false, completion});
    }
    void connectToCity(const inventory::ServerPtr &server, const foundation::LastConnection &context,
                       bool rejectWhenBusy, Completion completion) override {
        // Here and for a country the server is an argument of its own; the other operations take
        // it from the context.
        calls.push_back({QStringLiteral("city"), server, context, {}, {}, rejectWhenBusy, false, completion});
    }
    void connectToDedicatedIP(const QList<account::DedicatedIPHost> &hosts,
                              const foundation::LastConnection &context, bool allowProtocolFallback,
                              bool rejectWhenBusy, Completion completion) override {
        calls.push_back({QStringLiteral("dedicated"),
                         context.server,
                         context,
                         hosts,
                         {},
                         rejectWhenBusy,
                         allowProtocolFallback,
                         completion});
    }
    // Recorded as "smart". The ConnectVia argument is not kept; a test can look only at the
    // context that came with it.
    void connect(const sdk::KyrelProperties &properties, vpn::ConnectVia,
                 const foundation::LastConnection &context, bool rejectWhenBusy,
                 Completion completion) override {
        calls.push_back({QStringLiteral("smart"),
                         context.server,
                         context,
                         {},
                         properties,
                         rejectWhenBusy,
                         false,
                         completion});
    }
    void connectToServer(const foundation::LastConnection &context, bool rejectWhenBusy,
                         Completion completion) override {
        calls.push_back({QStringLiteral("server"), context.server, context, {}, {}, rejectWhenBusy, false,
                         completion});
    }
    // Counted apart, so a fetch does not disturb checks on the number of connects in `calls`.
    void fetchRecommendedLocation() override { ++recommendedFetches; }
};

// A connection to `server` asked for from the dashboard, as the connect road
// stores it before it dials.
inline void storeLastConnection(platform::UserDefaults &defaults, const inventory::ServerPtr &server) {
    foundation::LastConnection last;
    // The record holds raw values, not the enums themselves, so each goes through rawValue.
    // Together they describe a connection by country that the user started from the dashboard.
    last.selectedInterface = vpn::rawValue(vpn::SelectedInterface::Recent);
    last.connectVia = vpn::rawValue(vpn::ConnectVia::Country);
    last.selectedInterfaceScreen = vpn::rawValue(vpn::SelectedInterfaceScreen::Dashboard);
    last.connectionInitiatedBy = vpn::rawValue(vpn::ConnectionInitiatedBy::User);
    last.server = server;
    vpn::storeLastConnection(defaults, last);
}

} // namespace vorlan::dashboard::test_support

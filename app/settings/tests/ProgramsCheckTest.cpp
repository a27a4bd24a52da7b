// What the VPN needs on Linux, folded into the extension state the
// protocols pane shows, and the privileged steps that mend it.
#include "app/foundation/AppPreferences.h"
#include "app/settings/ProgramsCheck.h"

#include <QFile>
#include <optional>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vorlan::settings {
namespace {

using S = SystemExtensionStatus;

// Each row is folded twice, first with wireGuardPresent left out of the braces and then with it
// set. The rows also fix which missing fact wins. A missing tunnel program or helper gives
// NotInstalled with code 0 even when the signature is missing too, as in the all-false row. A
// missing signature comes next and outranks a missing capability, so {true, false, true, false} is
// Error, not UserApprovalRequired. Approval is asked for only when the capability alone is
// lacking.
TEST(ProgramsCheckTest, FoldTable) {
    struct Row {
        ProgramFacts facts; // present, capable, helper, signed
        ProgramOutcome expected;
    } rows[] = {
        {{true, true, true, true}, {S::Installed, 0}},
        {{false, false, true, true}, {S::NotInstalled, 0}},
        {{true, true, false, true}, {S::NotInstalled, 0}},
        {{false, false, false, false}, {S::NotInstalled, 0}},
        {{true, true, true, false}, {S::Error, ProgramErrors::kNotSigned}},
        {{true, false, true, false}, {S::Error, ProgramErrors::kNotSigned}},
        {{true, false, true, true}, {S::UserApprovalRequired, 0}},
    };
    // The row is taken by value because wireGuardPresent is switched on in it further down, and
    // the table itself should stay as written.
    for (auto row : rows) {
        const auto outcome = foldProgramFacts(row.facts);
        EXPECT_EQ(outcome.status, row.expected.status);
        EXPECT_EQ(outcome.errorCode, row.expected.errorCode);
        // WireGuard: not installed without wireguard-go, else as the tunnel program.
        EXPECT_EQ(outcome.wireGuardStatus, S::NotInstalled);
        row.facts.wireGuardPresent = true;
        EXPECT_EQ(foldProgramFacts(row.facts).wireGuardStatus, row.expected.status);
    }
}

// The main window reads the facts again on each appearance while either
// stored state is anything but Installed (absent, unknown values included).
TEST(ProgramsCheckTest, StatesAreReadAgainUntilBothAreInstalled) {
    // The integers are raw stored states, with 1 as Installed. Either side being absent or holding
    // another number keeps the reading going, so {1, 7} still asks again although 7 is no known
    // state, and {1, 1} is the one pair that ends it.
    const struct {
        std::optional<int> openVPN, wireGuard;
        bool again;
    } rows[] = {
        {std::nullopt, std::nullopt, true}, {1, std::nullopt, true}, {std::nullopt, 1, true},
        {1, 0, true},   {1, 2, true},  {3, 1, true}, {4, 1, true}, {1, 7, true}, {1, 1, false},
    };
    for (const auto &row : rows) {
        auto defaults = platform::UserDefaults::inMemory();
        // An empty optional leaves the key unwritten, which keeps "never stored" apart from a
        // stored 0. In the failure text such a key is printed as -1.
        if (row.openVPN)
            defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus),
                                 *row.openVPN);
        if (row.wireGuard)
            defaults->setInteger(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus),
                                 *row.wireGuard);
        EXPECT_EQ(programStatesNeedReading(*defaults), row.again)
            << row.openVPN.value_or(-1) << " " << row.wireGuard.value_or(-1);
    }
}

// Each step is a list of separate arguments, so the semicolon and spaces in the tunnel path must
// come back inside one element and never be split or read as shell text. The facts passed in lack
// the capability and the signature, which yields two steps in a fixed order: setcap first, then
// signing.
TEST(ProgramsCheckTest, RepairStepsAreArgvForPkexecOnly) {
    ProgramPaths paths;
    paths.tunnelProgram = QStringLiteral("/opt/x/tunnel; rm -rf /");
    paths.application = QStringLiteral("/opt/x/app");
    const auto steps = repairSteps({true, false, true, false}, paths);
    // A fatal check, because the lines below index steps[0] and steps[1] and would read past the
    // end of a shorter list.
    ASSERT_EQ(steps.size(), 2);
    // The +p suffix puts the capabilities in the file's permitted set but not its effective one,
    // so a program started this way has to raise them itself before using them.
    EXPECT_EQ(steps[0], (QStringList{QStringLiteral("pkexec"), QStringLiteral("/usr/sbin/setcap"),
                                     QStringLiteral("cap_net_admin,cap_dac_override,cap_sys_admin+p"), paths.tunnelProgram}));
    EXPECT_EQ(steps[1], (QStringList{QStringLiteral("pkexec"), paths.signInstall, paths.application}));
    EXPECT_TRUE(repairSteps({true, true, true, true}, paths).isEmpty());
    // A missing program cannot be given a capability: reinstalling is the mend.
    EXPECT_TRUE(repairSteps({false, false, true, true}, paths).isEmpty());
}

// One directory is probed three times as it fills up: empty, then with program, application and
// signature, then with a key as well. The callable stands in for the helper check, and its answer
// comes back as helperInstalled.
TEST(ProgramsCheckTest, ProbeReadsTheFilesAndTheSignature) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProgramPaths paths;
    paths.tunnelProgram = dir.filePath(QStringLiteral("tunnel"));
    paths.application = dir.filePath(QStringLiteral("app"));
    // No file of this name is created, so the first two probes run without a readable key.
    paths.signerKey = dir.filePath(QStringLiteral("missing.pub"));
    auto facts = probeProgramFacts(paths, [] { return true; });
    EXPECT_FALSE(facts.tunnelPresent);
    EXPECT_FALSE(facts.programSigned);
    QFile tunnel(paths.tunnelProgram);
    ASSERT_TRUE(tunnel.open(QIODevice::WriteOnly));
    tunnel.write("#!/bin/sh\n");
    tunnel.close();
    // QFile creates files without an execute bit, so it is added here to make the script a
    // runnable program for its owner.
    tunnel.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile app(paths.application);
    ASSERT_TRUE(app.open(QIODevice::WriteOnly));
    app.write("program");
    app.close();
    // The signature is looked for beside the application, under the same path with .sig appended.
    QFile sig(paths.application + QStringLiteral(".sig"));
    ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
    sig.write(QByteArray(64, 'x'));
    sig.close();
    facts = probeProgramFacts(paths, [] { return false; });
    EXPECT_TRUE(facts.tunnelPresent);
    EXPECT_FALSE(facts.helperInstalled);
    // Without a readable key the signature's presence counts; with one it must verify.
    EXPECT_TRUE(facts.programSigned);
    QFile key(dir.filePath(QStringLiteral("signer.pub")));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END PUBLIC KEY-----\n");
    key.close();
    // The application and its .sig are the same as in the probe before. Only the key path now
    // names an existing file, and that alone turns programSigned from true to false, since 64
    // filler bytes do not verify.
    paths.signerKey = key.fileName();
    EXPECT_FALSE(probeProgramFacts(paths, [] { return true; }).programSigned);
}

// The preferences object writes through to the in-memory defaults, which are then read back as raw
// integers: Error is stored as 4 and NotInstalled as 0. The outcome carries a single error code,
// and with both states at Error it lands under both the OpenVPN and the WireGuard key.
TEST(ProgramsCheckTest, StoringTheOutcomeAnnouncesIt) {
    auto defaults = platform::UserDefaults::inMemory();
    foundation::AppPreferences preferences(defaults);
    storeProgramOutcome(preferences, {S::Error, ProgramErrors::kNotSigned, S::Error});
    EXPECT_EQ(defaults->integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionStatus)), 4);
    EXPECT_EQ(defaults->integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kOpenVPNSystemExtensionErrorCode)),
              ProgramErrors::kNotSigned);
    EXPECT_EQ(defaults->integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus)), 4);
    EXPECT_EQ(defaults->integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionErrorCode)),
              ProgramErrors::kNotSigned);
    // A second store over the first shows that an old state is replaced: the WireGuard value goes
    // from 4 to 0.
    storeProgramOutcome(preferences, {S::Installed, 0, S::NotInstalled});
    EXPECT_EQ(defaults->integerForKey(QString::fromLatin1(foundation::AppPreferenceKeys::kWgSystemExtensionStatus)), 0);
}

} // namespace
} // namespace vorlan::settings

// The connection value types: raw values, texts, display sizes, and the SDK
// country record in the user defaults.
#include "app/vpn/KyrelTypes.h"
#include "app/foundation/StoredCountries.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

namespace vorlan::vpn {
namespace {

// Checks the fixed forms that connection values take outside the program's own types: integers,
// exact texts, JSON, scaled byte counts and stored records. The enum tests go both ways, from raw
// value to case and back, and expect an empty result for input that matches no case. The last test
// writes a list to an in-memory defaults store and reads it back under the same key, so it leaves
// nothing behind.
TEST(KyrelConnectionStateTest, RawValuesAreTheCaseOrderAndNothingAboveEight) {
    EXPECT_EQ(connectionStateFromRawValue(0), KyrelConnectionState::Connected);
    EXPECT_EQ(connectionStateFromRawValue(3), KyrelConnectionState::Disconnected);
    EXPECT_EQ(connectionStateFromRawValue(8), KyrelConnectionState::Paused);
    EXPECT_FALSE(connectionStateFromRawValue(9));
    EXPECT_FALSE(connectionStateFromRawValue(-1));
    EXPECT_EQ(rawValue(KyrelConnectionState::UnableToBrowse), 6);
}

TEST(KyrelEnumerationsTest, TextsAreExactAndCaseSensitive) {
    EXPECT_EQ(connectViaFromRawValue("Country"), ConnectVia::Country);
    // The case's integer is separate from its raw text, so reordering the cases breaks this line
    // even though the texts still match.
    EXPECT_EQ(int(*connectViaFromRawValue("Country")), 1);
    EXPECT_FALSE(connectViaFromRawValue("country"));
    EXPECT_EQ(rawValue(SelectedInterface::BypassLocalNetwork), "BypassLocalNetwork");
    EXPECT_EQ(selectedInterfaceFromRawValue("SwitchServer"), SelectedInterface::SwitchServer);
    // A leading part of a valid text is not enough: "Switch" must not match "SwitchServer".
    EXPECT_FALSE(selectedInterfaceFromRawValue("Switch"));
    EXPECT_EQ(selectedInterfaceScreenFromRawValue("None"), SelectedInterfaceScreen::None);
    EXPECT_EQ(connectionInitiatedByFromRawValue("AutoConnectOnLaunch"),
              ConnectionInitiatedBy::AutoConnectOnLaunch);
    // Coded as the single raw text.
    EXPECT_EQ(foundation::encodeJson(ConnectVia::DedicatedIp), QByteArray("\"DedicatedIp\""));
    EXPECT_EQ(foundation::decodeJson<ConnectionInitiatedBy>("\"User\""), ConnectionInitiatedBy::User);
    EXPECT_FALSE(foundation::decodeJson<ConnectionInitiatedBy>("\"user\""));
    // The hash must equal that of the raw text, not of the case's integer.
    EXPECT_EQ(qHash(ConnectVia::City), qHash(QStringLiteral("City")));
}

TEST(ScaledByteCountsTest, UnitBoundaries) {
    struct Case {
        quint64 n;
        int unit;
        double value;
    };
    const quint64 KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
    // Units step by 1024 and are never rounded up: MB - 1 stays in unit 1 at about 1023.999. Unit
    // 4 is the last, so 2048 TB stays there as 2048.0.
    const Case cases[] = {{0, 0, 0},
                          {1023, 0, 1023},
                          {1024, 1, 1.0},
                          {MB - 1, 1, (MB - 1) / 1024.0},
                          {MB, 2, 1.0},
                          {GB - 1, 2, (GB - 1) / double(MB)},
                          {GB, 3, 1.0},
                          {TB, 4, 1.0},
                          {TB * 2048, 4, 2048.0}};
    for (const Case &c : cases) {
        // The outgoing count is held at 5 KB while the incoming one varies, which shows that each
        // direction picks its own unit.
        const ScaledByteCounts s = scaledByteCounts(DataTransmission{c.n, 5 * KB});
        EXPECT_EQ(s.unitIn, c.unit) << c.n;
        EXPECT_DOUBLE_EQ(s.valueIn, c.value) << c.n;
        EXPECT_EQ(s.unitOut, 1);
        EXPECT_DOUBLE_EQ(s.valueOut, 5.0);
    }
}

TEST(KyrelCountryCodingTest, CountriesRoundTripThroughTheDefaults) {
    auto defaults = platform::UserDefaults::inMemory();
    sdk::KyrelCountry de;
    de.country = "DE";
    de.name = "Germany";
    sdk::KyrelCity berlin;
    berlin.cityId = 42;
    berlin.name = "Berlin";
    berlin.country = "DE";
    de.cities = QList<sdk::KyrelCity>{berlin};
    // Left at its defaults, so unset fields must survive the round trip too.
    sdk::KyrelCountry empty;
    foundation::setEncodedArray(*defaults, std::optional<QList<sdk::KyrelCountry>>({de, empty}),
                                "AppPreference.countries");
    const auto back = foundation::decodedArray<sdk::KyrelCountry>(*defaults, "AppPreference.countries");
    ASSERT_TRUE(back);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(*back, (QList<sdk::KyrelCountry>{de, empty}));
}

} // namespace
} // namespace vorlan::vpn

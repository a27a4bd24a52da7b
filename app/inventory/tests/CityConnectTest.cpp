// Finding the SDK city of a city location and handing it to the facade.
#include "app/inventory/CityConnect.h"
#include "app/inventory/KyrelCountryCoding.h"

#include <gtest/gtest.h>

namespace vorlan::inventory {
namespace {

// Takes the place of the facade and records what connectToCity hands over instead of dialling.
// connect() answers before it returns and reports no error, so tests can check the result straight
// after the call.
class RecordingKyrel : public CityConnecting {
public:
    sdk::KyrelProperties applyConnectionOptions(sdk::KyrelProperties properties,
                                                const foundation::LastConnection &) override {
        ++optionsApplied;
        properties.setUseAutomaticPort(true); // shows the facade's properties are the ones dialled
        return properties;
    }
    void connect(sdk::KyrelProperties properties, int via, const foundation::LastConnection &connection,
                 bool failIfConnected, Completion completion) override {
        connected = properties;
        this->via = via;
        selectedInterface = connection.selectedInterface;
        this->failIfConnected = failIfConnected;
        if (completion) completion(std::nullopt);
    }
    int optionsApplied = 0;
    std::optional<sdk::KyrelProperties> connected;
    // No call has set this while it is -1, so a missing connect() cannot pass for a real value.
    int via = -1;
    QString selectedInterface;
    bool failIfConnected = false;
};

// The data centre id is derived from the city id, for example 42 gives 420. Finding 420 in a
// dialled city shows that the cached record was used and not one built from the location.
sdk::KyrelCity makeCity(qint64 id, const QString &country, const QString &name) {
    sdk::KyrelCity c;
    c.cityId = id;
    c.country = country;
    c.name = name;
    sdk::KyrelDatacenters center;
    center.dataCenterId = id * 10;
    c.data_centers = QList<sdk::KyrelDatacenters>{center};
    return c;
}

// Passing nullopt leaves the country without a city list, which is a different state from an empty
// list.
sdk::KyrelCountry withCities(const QString &code, std::optional<QList<sdk::KyrelCity>> cities) {
    sdk::KyrelCountry c;
    c.country = code;
    c.name = code;
    c.cities = std::move(cities);
    return c;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// in-memory defaults and no cached countries.
class CityConnectTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
    foundation::LastConnection connection{"Recent", "City", "Dashboard", "User", nullptr, {}, false, false};
};

// The search has to pass over AT, which has no city list, and stop at DE. CH holds a city with the
// same id 42 to show that the first match in cache order wins.
TEST_F(CityConnectTest, TheCachedCityFromTheFirstCountryIsDialled) {
    setCachedSdkCountries(*defaults,
                          {withCities("AT", std::nullopt), withCities("DE", QList{makeCity(42, "DE", "Berlin")}),
                           withCities("CH", QList{makeCity(42, "CH", "Also 42")})});
    RecordingKyrel kyrel;
    // The outer optional tells whether the completion ran at all, the inner one whether it carried
    // an error. A single optional could not tell success from no answer.
    std::optional<std::optional<Error>> answered;
    connectToCity(
        kyrel, *Server::make("42", ServerType::City, "DE", "Berlin"), connection, true,
        [&](std::optional<Error> e) { answered = e; }, *defaults);
    ASSERT_TRUE(kyrel.connected);
    EXPECT_EQ(kyrel.connected->target(), sdk::KyrelProperties::Target::City);
    EXPECT_EQ(kyrel.connected->city()->country, "DE");
    EXPECT_EQ(kyrel.connected->city()->data_centers->at(0).dataCenterId, 420);
    EXPECT_FALSE(kyrel.connected->protocol());
    // The recorder sets this flag in applyConnectionOptions, so seeing it here proves that the
    // adjusted properties were dialled and not the ones from before that call.
    EXPECT_TRUE(kyrel.connected->useAutomaticPort());
    EXPECT_EQ(kyrel.optionsApplied, 1);
    EXPECT_EQ(kyrel.via, 2);
    EXPECT_EQ(kyrel.selectedInterface, "Recent");
    EXPECT_TRUE(kyrel.failIfConnected);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(*answered);
}

// With nothing cached, a city is built from the location's id and name alone. Its country and data
// centres stay absent, even though the location has the code DE.
TEST_F(CityConnectTest, AnUncachedCityIsDialledByItsId) {
    const auto found = cityForServer(*Server::make("77", ServerType::City, "DE", "Hamburg"), *defaults);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().cityId, 77);
    EXPECT_EQ(found.value().name, "Hamburg");
    EXPECT_FALSE(found.value().country);
    EXPECT_FALSE(found.value().data_centers);
}

TEST_F(CityConnectTest, AnIdThatNamesNoCityIsAnErrorNotCityZero) {
    // These cover empty text, letters and digits split by a space. A lenient conversion could turn
    // them into 0 and dial a city with that id.
    for (const QString id : {"", "Berlin", "4 2"}) {
        RecordingKyrel kyrel;
        std::optional<Error> error;
        connectToCity(
            kyrel, *Server::make(id, ServerType::City, "DE", "Nowhere"), connection, false,
            [&](std::optional<Error> e) { error = e; }, *defaults);
        EXPECT_FALSE(kyrel.connected) << id.toStdString();
        // The id is checked before the facade is touched, so not even the connection options are
        // applied.
        EXPECT_EQ(kyrel.optionsApplied, 0);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "KyrelDataFetcher");
        EXPECT_EQ(error->code, kUnknownCityCode);
    }
}

} // namespace
} // namespace vorlan::inventory

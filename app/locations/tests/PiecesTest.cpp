// The small pieces of the lists: value transformers, row texts, the favourite
// click, the Locations header.
#include "app/foundation/Localized.h"
#include "app/locations/ExploreController.h"
#include "app/locations/FavoriteToggle.h"
#include "app/locations/LocationNotifications.h"
#include "app/locations/LocationText.h"
#include "app/locations/LocationValueTransformers.h"
#include "app/locations/tests/LocationsFixture.h"

#include <QPixmap>
#include <QTimeZone>

namespace vorlan::locations::testing {
namespace {

using inventory::Server;
using inventory::ServerType;

// Images by name for the transformers; counts lookups.
struct Images {
    QVariant operator()(const QString &name) {
        // Noted before the lookup, so `names` also lists images that were not found.
        names << name;
        if (!known.contains(name)) return {};
        QPixmap pixmap(4, 4);
        pixmap.fill(Qt::red);
        QIcon icon(pixmap);
        // Marked as a mask so that the star check below can tell that the transformer clears the
        // flag.
        icon.setIsMask(true);
        return QVariant::fromValue(icon);
    }
    QStringList known{"de", "ic_fav", "ic_fav_unselected"};
    QStringList names;
};

TEST(LocationTransformers, ListsFlagsAndStars) {
    const QList<ServerPtr> one{Server::make("DE", ServerType::Country, "DE", "Germany")};
    const struct {
        QVariant input;
        bool notEmpty;
        bool empty;
    } lists[] = {
        {QVariant::fromValue(one), true, false},
        {QVariant::fromValue(QList<ServerPtr>{}), false, true},
        {QVariantList{1}, true, false},
        {QVariantList{}, false, true},
        {QVariant(), false, false}, // a missing list is neither
        {QVariant(QStringLiteral("DE")), false, false},
        {QVariant(7), false, false},
    };
    // The two answers are not opposites. The text "DE", the number 7 and an invalid variant give
    // false from both, so writing one transformer as the negation of the other would break these
    // rows.
    for (const auto &c : lists) {
        EXPECT_EQ(transformers::countriesNotEmpty(c.input).toBool(), c.notEmpty) << c.input.typeName();
        EXPECT_EQ(transformers::countriesEmpty(c.input).toBool(), c.empty) << c.input.typeName();
    }

    // Shared, so every copy of the provider writes to the same `names` list that the test reads.
    auto images = std::make_shared<Images>();
    const ui::ImageProvider provider = [images](const QString &n) { return (*images)(n); };
    EXPECT_TRUE(transformers::flagIdImage(QStringLiteral("DE"), provider).isValid());
    EXPECT_TRUE(transformers::flagIdImage(QStringLiteral("de"), provider).isValid());
    // The code is put in lower case before the lookup; `known` holds only "de", so "DE" would
    // otherwise find nothing.
    EXPECT_EQ(images->names, (QStringList{"de", "de"}));
    EXPECT_FALSE(transformers::flagIdImage(QStringLiteral(""), provider).isValid());
    EXPECT_FALSE(transformers::flagIdImage(QStringLiteral("XX"), provider).isValid());
    EXPECT_FALSE(transformers::flagIdImage(QVariant(49), provider).isValid());

    images->names.clear();
    const QVariant filled = transformers::favoriteImage(true, provider);
    ASSERT_TRUE(filled.canConvert<QIcon>());
    // Qt may tint a mask icon with the palette, which would lose the star's own colour.
    EXPECT_FALSE(filled.value<QIcon>().isMask()) << "drawn in its own colours";
    // Only a Boolean true gives the filled star. The text "true" gives the outline although
    // QVariant would convert it to true, so the type has to be checked before the value.
    for (const QVariant &input : {QVariant(false), QVariant(), QVariant(QStringLiteral("true"))})
        EXPECT_TRUE(transformers::favoriteImage(input, provider).isValid());
    EXPECT_EQ(images->names,
              (QStringList{"ic_fav", "ic_fav_unselected", "ic_fav_unselected", "ic_fav_unselected"}));
    images->known.clear();
    EXPECT_FALSE(transformers::favoriteImage(true, provider).isValid());

    registerValueTransformers(provider);
    // Transformers are looked up by these exact strings, so renaming one means changing each place
    // that asks for it.
    for (const char *name : {"CountriesNotEmptyValueTransformer", "CountriesEmptyValueTransformer",
                             "FlagIdImageValueTransformer", "FavoriteImageValueTransformer"})
        EXPECT_TRUE(ui::ValueTransformerRegistry::shared().valueTransformer(QString::fromLatin1(name)))
            << name;
}

TEST(LocationTexts, NamesCitiesAndTheLastPingTime) {
    auto berlin = Server::make("11", ServerType::City, "DE", "Berlin");
    auto dedicated = Server::make("d", ServerType::DedicatedIp, "DE", "Dedicated");
    dedicated->ip = "203.0.113.7";
    auto germany = Server::make("DE", ServerType::Country, "DE", "Germany");
    // The text follows the server type: a city joins its country code and name, a dedicated IP
    // shows the address instead of its name, and a country shows the name alone.
    EXPECT_EQ(serverDisplayName(*berlin), "DE - Berlin");
    EXPECT_EQ(serverDisplayName(*dedicated), "203.0.113.7");
    EXPECT_EQ(serverDisplayName(*germany), "Germany");

    // `servers` is optional, and an unset list reads the same as an empty one. One city is named;
    // five give the count text with 5 in place of "%@".
    EXPECT_EQ(citiesSummary(*germany), "");
    germany->servers = QList<ServerPtr>{};
    EXPECT_EQ(citiesSummary(*germany), "");
    germany->servers = QList<ServerPtr>{berlin};
    EXPECT_EQ(citiesSummary(*germany), "Berlin");
    // The same city five times over still counts as five: entries are counted, not distinct
    // cities.
    germany->servers = QList<ServerPtr>{berlin, berlin, berlin, berlin, berlin};
    // Goes through the same text lookup as the code, so the check holds whatever the key resolves
    // to.
    EXPECT_EQ(citiesSummary(*germany), foundation::localized("locations.cities.count").replace("%@", "5"));

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(pingedAtText(std::nullopt, english), "N/A");
    // 29 December 2025 lies in the first week of 2026: the calendar year
    // stays 2025. The afternoon reads on a 24-hour clock.
    const QDateTime lateDecember(QDate(2025, 12, 29), QTime(17, 4), QTimeZone::systemTimeZone());
    EXPECT_EQ(pingedAtText(lateDecember, english), "December 29, 2025 17:04");
    // Built in the system's time zone, so the hours in the text are the same on every machine.
    const QDateTime morning(QDate(2026, 3, 5), QTime(9, 30), QTimeZone::systemTimeZone());
    // English pads the day to two digits, "05", whereas the Polish text below has a bare "5".
    EXPECT_EQ(pingedAtText(morning, english), "March 05, 2026 09:30");
    // Polish puts the day first and the month in its genitive.
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    EXPECT_EQ(pingedAtText(lateDecember, polish), QString::fromUtf8("29 grudnia 2025 17:04"));
    EXPECT_EQ(pingedAtText(morning, polish), QString::fromUtf8("5 marca 2026 09:30"));
}

TEST(FavoriteClicks, TheDecisionFollowsTheStoredListAndTheRowKind) {
    using Via = inventory::KyrelDataFetcher::FavoriteVia;
    // The stored list is looked at first: a dedicated IP row removes a stored location but does
    // nothing for one that is not stored. Among the rows that add, only Recent reports
    // Via::Recent.
    const struct {
        bool stored;
        RowType row;
        FavoriteAction action;
        Via via;
    } cases[] = {
        {true, RowType::DedicatedIp, FavoriteAction::Remove, Via::Location},
        {true, RowType::Recent, FavoriteAction::Remove, Via::Location},
        {false, RowType::Country, FavoriteAction::Add, Via::Location},
        {false, RowType::City, FavoriteAction::Add, Via::Location},
        {false, RowType::FastestServer, FavoriteAction::Add, Via::Location},
        {false, RowType::Favorite, FavoriteAction::Add, Via::Location},
        {false, RowType::Recent, FavoriteAction::Add, Via::Recent},
        {false, RowType::NotSet, FavoriteAction::None, Via::Location},
        {false, RowType::DedicatedIp, FavoriteAction::None, Via::Location},
    };
    for (const auto &c : cases) {
        const FavoriteDecision d = decideFavoriteClick(c.stored, c.row);
        EXPECT_EQ(d.action, c.action) << int(c.row) << c.stored;
        // `via` means something only for an add; in the other rows of the table it is filler.
        if (d.action == FavoriteAction::Add) EXPECT_EQ(d.via, c.via) << int(c.row);
    }
}

// Adds nothing to the fixture; it gives the tests a suite name of their own.
class FavoriteToggleTest : public LocationsTest {};

TEST_F(FavoriteToggleTest, AClickStoresOrRemovesAndTheStarShowsWhatWasStored) {
    scriptInventory();
    auto model = makeCountriesModel();
    model->addObservers();
    loadWithoutPing(*model);
    const ServerPtr germany = model->countriesContent()->at(0);
    // Asks the model for the star, not the location for its mark, and finds the row afresh each
    // time, so it stays right if rows move.
    const auto starOf = [&] {
        return model->items()
            ->index(model->items()->rowOf(germany.get()))
            .data(LocationListModel::FavoriteRole)
            .toBool();
    };
    EXPECT_EQ(toggleFavorite(fetcher.get(), germany, RowType::Country, starOf()), FavoriteAction::Add);
    // The star is read only after the event loop has run, since the row may be refreshed from
    // there.
    QCoreApplication::processEvents();
    EXPECT_TRUE(starOf());
    EXPECT_EQ(inventory::indexOfId(preserved->favorites(), "DE"), 0);

    // A location whose mark was set elsewhere without being stored shows no
    // star, and the click stores it rather than removing nothing.
    preserved->setFavorites({});
    // The store was changed directly, so this post is what tells the list to look at it again.
    platform::NotificationCenter::defaultCenter().post("PreferencesRefreshed");
    // Sets the mark on the location object alone. The star staying off shows that it comes from
    // the stored list.
    germany->setFavorite(true);
    EXPECT_FALSE(starOf());
    EXPECT_EQ(toggleFavorite(fetcher.get(), germany, RowType::Country, starOf()), FavoriteAction::Add);
    QCoreApplication::processEvents();
    EXPECT_TRUE(starOf());

    EXPECT_EQ(toggleFavorite(fetcher.get(), germany, RowType::Country, starOf()), FavoriteAction::Remove);
    QCoreApplication::processEvents();
    EXPECT_FALSE(starOf());
    EXPECT_TRUE(preserved->favorites().isEmpty());

    // Drops the posts of the clicks above, so the next check sees only what the dedicated IP click
    // posts.
    clearPosts();
    EXPECT_EQ(toggleFavorite(fetcher.get(), germany, RowType::DedicatedIp, false), FavoriteAction::None);
    EXPECT_TRUE(postsNamed("FavoritesUpdated").empty());
    // Without a fetcher there is nowhere to store, and the click is answered with None.
    EXPECT_EQ(toggleFavorite(nullptr, germany, RowType::Country, false), FavoriteAction::None);
}

class ExploreHeaderTest : public LocationsTest {};

TEST_F(ExploreHeaderTest, ShowsTheLastPingAndWaitsForTheNextPass) {
    ExploreController header(ExploreModel{preserved});
    header.viewDidLoad();
    header.viewWillAppear();
    // Nothing has been measured yet and pinging has not been announced as on, so the refresh
    // control is hidden and the time reads "N/A".
    EXPECT_FALSE(header.showRefreshPingView());
    EXPECT_EQ(header.lastPing(), "N/A");

    auto &center = platform::NotificationCenter::defaultCenter();
    center.post("EnablePingChangedNotification", QStringLiteral("yes"));
    EXPECT_FALSE(header.showRefreshPingView()) << "a non-Boolean object changes nothing";
    center.post("EnablePingChangedNotification", true);
    EXPECT_TRUE(header.showRefreshPingView());

    header.refreshPingClicked();
    // The click only posts a request. The header stays in its refreshing state until a new ping
    // time is announced.
    EXPECT_TRUE(header.refreshing());
    EXPECT_EQ(postsNamed("RefreshPingValues").size(), 1u);
    // Store the time before posting: the header takes it from the preferences when the post
    // arrives, so the reverse order would show the old one.
    preserved->setPingedAt(QDateTime(QDate(2026, 3, 5), QTime(17, 4)));
    center.post("PingedAtChangedNotification");
    EXPECT_FALSE(header.refreshing());
    // Compared through pingedAtText() because the default locale, and with it the wording, depends
    // on the machine.
    EXPECT_EQ(header.lastPing(), pingedAtText(preserved->pingedAt()));
}

} // namespace
} // namespace vorlan::locations::testing

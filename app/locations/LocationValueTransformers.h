#pragma once
// The named value transformers of the location lists: whether a list is empty
// or not, a country's flag and the favourite star.
#include "app/ui/ValueTransformers.h"

#include <QVariant>

namespace vorlan::locations {

namespace transformers {
// A list (QList<ServerPtr>, QVariantList, any sequence but text): true when it
// holds an element. Anything else, no input included: false.
QVariant countriesNotEmpty(const QVariant &value);
// A list: true when it holds none. Anything else: false (a missing list is
// neither empty nor not empty).
QVariant countriesEmpty(const QVariant &value);
// A country code (text): the image named by its lower-case form; nothing for
// any other input or a missing image.
QVariant flagIdImage(const QVariant &value, const ui::ImageProvider &images);
// A Boolean: a copy of "ic_fav" for true, of "ic_fav_unselected" for false,
// no input or anything else; drawn in its own colours (not a mask).
QVariant favoriteImage(const QVariant &value, const ui::ImageProvider &images);
} // namespace transformers

// Registers the four under their own names ("CountriesNotEmptyValueTransformer",
// "CountriesEmptyValueTransformer", "FlagIdImageValueTransformer",
// "FavoriteImageValueTransformer") in the shared registry.
void registerValueTransformers(ui::ImageProvider images = ui::assetImage);

} // namespace vorlan::locations

/*
 * Turns raw model values into what a location list's bindings need: yes-or-no answers about a list
 * and icons for its rows. Both list tests go through one size helper, which separates "no list"
 * from "a list of none". The icon functions take the image source as a parameter, and registration
 * binds one source to both. Unsuitable input gives false, an empty variant or the unselected star.
 */
#include "app/locations/LocationValueTransformers.h"

#include "app/inventory/model/Server.h"

#include <QIcon>
#include <QSequentialIterable>

namespace vorlan::locations {

namespace {

// No value means "not a list", which both callers turn into false, so neither of them is the plain
// negation of the other.
std::optional<qsizetype> listSize(const QVariant &value) {
    if (!value.isValid()) return std::nullopt;
    if (value.metaType() == QMetaType::fromType<QList<inventory::ServerPtr>>())
        return value.value<QList<inventory::ServerPtr>>().size();
    const int id = value.metaType().id();
    // Text leaves before the sequence test, so "US" cannot count as a list of two characters.
    if (id == QMetaType::QString || id == QMetaType::QByteArray) return std::nullopt;
    if (!value.canView<QSequentialIterable>()) return std::nullopt;
    // view() is not const, hence the local copy.
    QVariant list = value;
    return list.view<QSequentialIterable>().size();
}

} // namespace

namespace transformers {

QVariant countriesNotEmpty(const QVariant &value) {
    const auto size = listSize(value);
    return size ? *size > 0 : false;
}

QVariant countriesEmpty(const QVariant &value) {
    const auto size = listSize(value);
    return size ? *size == 0 : false;
}

QVariant flagIdImage(const QVariant &value, const ui::ImageProvider &images) {
    if (value.metaType().id() != QMetaType::QString || !images) return {};
    const QString name = value.toString().toLower();
    if (name.isEmpty()) return {};
    return images(name);
}

QVariant favoriteImage(const QVariant &value, const ui::ImageProvider &images) {
    if (!images) return {};
    // The type is tested first because toBool() would also accept an integer 1 or the text "true";
    // those get the unselected star.
    const bool favorite = value.metaType().id() == QMetaType::Bool && value.toBool();
    const QVariant image = images(favorite ? QStringLiteral("ic_fav") : QStringLiteral("ic_fav_unselected"));
    if (!image.canConvert<QIcon>()) return {};
    QIcon copy = image.value<QIcon>();
    if (copy.isNull()) return {};
    copy.setIsMask(false);
    return QVariant::fromValue(copy);
}

} // namespace transformers

// The lambdas hold their own copy of the provider, since they stay registered after this call
// returns.
void registerValueTransformers(ui::ImageProvider images) {
    auto &registry = ui::ValueTransformerRegistry::shared();
    registry.setValueTransformer(QStringLiteral("CountriesNotEmptyValueTransformer"),
                                 transformers::countriesNotEmpty);
    registry.setValueTransformer(QStringLiteral("CountriesEmptyValueTransformer"),
                                 transformers::countriesEmpty);
    registry.setValueTransformer(QStringLiteral("FlagIdImageValueTransformer"), [images](const QVariant &v) {
        return transformers::flagIdImage(v, images);
    });
    registry.setValueTransformer(
        QStringLiteral("FavoriteImageValueTransformer"),
        [images](const QVariant &v) { return transformers::favoriteImage(v, images); });
}

} // namespace vorlan::locations

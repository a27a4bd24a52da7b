#pragma once
// What the list models ask of their screens.
#include <QString>

namespace vorlan::locations {

// The item models already signal every change; a screen that draws more than
// the rows (a header count, an empty state) hears of it here.
class ContentUpdateDelegate {
public:
    virtual ~ContentUpdateDelegate() = default;
    virtual void reloadRow(const QString &id) = 0;
    virtual void reloadAll() = 0;
};

class CountriesModelDelegate {
public:
    virtual ~CountriesModelDelegate() = default;
    virtual void showSystemExtensionNotice() = 0;
};
using CitiesModelDelegate = CountriesModelDelegate;

} // namespace vorlan::locations

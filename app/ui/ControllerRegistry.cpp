/*
 * Keeps a flat list of screen factories and finds one by comparing both strings in turn.
 * Registration keeps each pair unique, so the first match is the only one. A pair has to be
 * registered before instantiate() can build it, and the caller owns the widget it gets.
 */
#include "app/ui/ControllerRegistry.h"

namespace vorlan::ui {

ControllerRegistry &ControllerRegistry::shared() {
    static ControllerRegistry registry;
    return registry;
}

void ControllerRegistry::registerController(const QString &storyboard, const QString &identifier,
                                            Factory factory) {
    for (auto &entry : entries_) {
        if (entry.storyboard == storyboard && entry.identifier == identifier) {
            entry.factory = std::move(factory);
            return;
        }
    }
    entries_.push_back({storyboard, identifier, std::move(factory)});
}

bool ControllerRegistry::contains(const QString &storyboard, const QString &identifier) const {
    for (const auto &entry : entries_)
        if (entry.storyboard == storyboard && entry.identifier == identifier) return true;
    return false;
}

Result<std::unique_ptr<QWidget>> ControllerRegistry::instantiate(const QString &storyboard,
                                                                 const QString &identifier) const {
    for (const auto &entry : entries_) {
        if (entry.storyboard != storyboard || entry.identifier != identifier) continue;
        std::unique_ptr<QWidget> widget = entry.factory ? entry.factory() : nullptr;
        // An empty factory, or one that returns null, ends in the same error as an unknown pair,
        // although contains() still answers true for it.
        if (!widget) break;
        widget->setObjectName(identifier);
        return widget;
    }
    return Error{QString::fromLatin1(kErrorDomain), kUnknownIdentifier,
                 QStringLiteral("no controller %1 in storyboard %2").arg(identifier, storyboard)};
}

} // namespace vorlan::ui

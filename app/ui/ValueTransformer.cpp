/*
 * Keeps one process-wide table from name to transformer. The table and its mutex live in a
 * function-local static, made on first use, and each access takes the lock. A lookup hands out a
 * copy, so the caller runs the transformer with the lock released.
 */
#include "app/ui/ValueTransformer.h"

#include <QHash>
#include <mutex>

namespace vorlan::ui {

struct ValueTransformerRegistry::State {
    mutable std::mutex lock;
    QHash<QString, ValueTransformer> transformers;
};

ValueTransformerRegistry &ValueTransformerRegistry::shared() {
    static ValueTransformerRegistry registry;
    return registry;
}

ValueTransformerRegistry::State &ValueTransformerRegistry::state() const {
    static State s;
    return s;
}

void ValueTransformerRegistry::setValueTransformer(const QString &name, ValueTransformer transformer) {
    std::lock_guard guard(state().lock);
    state().transformers.insert(name, std::move(transformer));
}

std::optional<ValueTransformer> ValueTransformerRegistry::valueTransformer(const QString &name) const {
    std::lock_guard guard(state().lock);
    auto it = state().transformers.constFind(name);
    if (it == state().transformers.constEnd()) return std::nullopt;
    return it.value();
}

// The names come in the hash's own order, which callers must not rely on.
QStringList ValueTransformerRegistry::names() const {
    std::lock_guard guard(state().lock);
    return state().transformers.keys();
}

} // namespace vorlan::ui

#pragma once
// Named value transformers: bindings refer to a transformer by its name, as the
// screens' layouts do. Registration happens once at start-up; lookups from any
// thread.
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace vorlan::ui {

using ValueTransformer = std::function<QVariant(const QVariant &)>;

class ValueTransformerRegistry {
public:
    static ValueTransformerRegistry &shared();

    // A later registration under the same name replaces the earlier one.
    void setValueTransformer(const QString &name, ValueTransformer transformer);
    std::optional<ValueTransformer> valueTransformer(const QString &name) const;
    QStringList names() const;

private:
    ValueTransformerRegistry() = default;
    struct State;
    State &state() const;
};

} // namespace vorlan::ui

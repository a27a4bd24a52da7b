/*
 * Copies a model property into a target property once at binding and again on each notify signal.
 * bind checks the objects, both properties and the transformer name before it creates anything, so
 * a failure returns an error with a code from 1 to 5 and leaves nothing behind.
 */
#include "app/ui/Binding.h"

#include "app/ui/ValueTransformer.h"

#include <QMetaProperty>

namespace vorlan::ui {

namespace {
Error bindingError(int code, const QString &message) {
    return Error{QString::fromLatin1(Binding::kErrorDomain), code, message};
}
} // namespace

Binding::Binding(QObject *target, QByteArray targetProperty, QObject *model, QByteArray modelProperty,
                 QString transformerName)
    : QObject(target), targetProperty_(std::move(targetProperty)), model_(model),
      modelProperty_(std::move(modelProperty)), transformerName_(std::move(transformerName)) {}

Result<Binding *> Binding::bind(QObject *target, const char *targetProperty, QObject *model,
                                const char *modelProperty, const QString &transformerName) {
    if (!target || !model) return bindingError(1, QStringLiteral("missing target or model"));
    const QMetaObject *modelMeta = model->metaObject();
    const int modelIndex = modelMeta->indexOfProperty(modelProperty);
    if (modelIndex < 0)
        return bindingError(2, QStringLiteral("model has no property %1").arg(QLatin1String(modelProperty)));
    const QMetaProperty property = modelMeta->property(modelIndex);
    // The signal is the sole trigger after the first update; without one the target would keep its
    // first value.
    if (!property.hasNotifySignal())
        return bindingError(
            3, QStringLiteral("property %1 has no NOTIFY signal").arg(QLatin1String(modelProperty)));
    if (target->metaObject()->indexOfProperty(targetProperty) < 0)
        return bindingError(4,
                            QStringLiteral("target has no property %1").arg(QLatin1String(targetProperty)));
    if (!transformerName.isEmpty() && !ValueTransformerRegistry::shared().valueTransformer(transformerName))
        return bindingError(5, QStringLiteral("no value transformer named %1").arg(transformerName));

    // The target owns the binding as its parent, so the returned pointer must not be used after
    // the target is destroyed.
    auto *binding = new Binding(target, targetProperty, model, modelProperty, transformerName);
    // Found by its signature as text: renaming update() or giving it a parameter compiles, but the
    // index becomes -1.
    const int slot = Binding::staticMetaObject.indexOfSlot("update()");
    QMetaObject::connect(model, property.notifySignalIndex(), binding, slot, Qt::AutoConnection);
    binding->update();
    return binding;
}

void Binding::update() {
    if (!model_ || !parent()) return;
    QVariant value = model_->property(modelProperty_.constData());
    // If the name has been unregistered since bind, the model's value goes through unchanged.
    if (!transformerName_.isEmpty()) {
        // Looked up on each change so a re-registered transformer takes effect.
        if (auto transformer = ValueTransformerRegistry::shared().valueTransformer(transformerName_))
            value = (*transformer)(value);
    }
    parent()->setProperty(targetProperty_.constData(), value);
}

} // namespace vorlan::ui

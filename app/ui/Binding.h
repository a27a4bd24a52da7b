#pragma once
// One-way binding: a model property (Q_PROPERTY with NOTIFY) drives a widget
// property, optionally through a named value transformer. The binding is a
// child of the target, so it ends with the widget; it also stops when the model
// is destroyed.
#include "platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace vorlan::ui {

class Binding : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kErrorDomain = "Binding";

    // Errors: unknown property on either side, a model property without NOTIFY,
    // or an unknown transformer name. The target property is set at once.
    static Result<Binding *> bind(QObject *target, const char *targetProperty, QObject *model,
                                  const char *modelProperty, const QString &transformerName = {});

public slots:
    void update();

private:
    Binding(QObject *target, QByteArray targetProperty, QObject *model, QByteArray modelProperty,
            QString transformerName);
    QByteArray targetProperty_;
    QPointer<QObject> model_;
    QByteArray modelProperty_;
    QString transformerName_;
};

} // namespace vorlan::ui

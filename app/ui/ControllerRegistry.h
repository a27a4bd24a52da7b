#pragma once
// Screens made by (storyboard, identifier), as the layouts of the other
// platform instantiate their scenes. Each screen module registers its factory;
// an unknown pair is an error value, never a crash.
#include "platform/Error.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace vorlan::ui {

class ControllerRegistry {
public:
    using Factory = std::function<std::unique_ptr<QWidget>()>;
    static constexpr const char *kErrorDomain = "ControllerRegistry";
    static constexpr int kUnknownIdentifier = 1;

    static ControllerRegistry &shared();

    // A later registration of the same pair replaces the earlier one.
    void registerController(const QString &storyboard, const QString &identifier, Factory factory);
    bool contains(const QString &storyboard, const QString &identifier) const;
    // The new screen's objectName is the identifier.
    Result<std::unique_ptr<QWidget>> instantiate(const QString &storyboard, const QString &identifier) const;

    ControllerRegistry() = default;

private:
    struct Entry {
        QString storyboard;
        QString identifier;
        Factory factory;
    };
    std::vector<Entry> entries_;
};

// An outlet is a child widget whose objectName is the outlet's name.
template <class T> T *outlet(const QObject *root, const char *name) {
    return root ? root->findChild<T *>(QString::fromLatin1(name)) : nullptr;
}

} // namespace vorlan::ui

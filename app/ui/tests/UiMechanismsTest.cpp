/*
 * Checks the small mechanisms that screens are built from: one-way property bindings, creation of
 * controllers by name, and alerts answered by a recording presenter. A binding copies the source
 * value at once, then again on each change signal, through a named transformer if one is given.
 * Binding and controller creation return results that carry an error code, so refusals are tested
 * by code.
 */
#include "app/ui/AlertPresenter.h"
#include "app/ui/Binding.h"
#include "app/ui/ControllerRegistry.h"
#include "app/ui/ValueTransformer.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vorlan::ui {
namespace {

class CounterModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int quiet READ quiet CONSTANT)
public:
    int count() const { return count_; }
    void setCount(int value) {
        // An unchanged value emits no signal, so a binding hears only real changes.
        if (value == count_) return;
        count_ = value;
        emit countChanged();
    }
    // Readable but without a change signal, which makes it the source that cannot be followed in
    // the refusal test.
    int quiet() const { return 1; }
signals:
    void countChanged();

private:
    int count_ = 0;
};

TEST(BindingTest, FollowsPropertyThroughNamedTransformer) {
    ValueTransformerRegistry::shared().setValueTransformer(
        QStringLiteral("CountTextTransformer"),
        [](const QVariant &value) { return QVariant(QStringLiteral("n=%1").arg(value.toInt())); });
    CounterModel model;
    QLabel label;
    auto binding = Binding::bind(&label, "text", &model, "count", QStringLiteral("CountTextTransformer"));
    ASSERT_TRUE(binding.ok());
    // The label is filled by bind() itself, before the model has changed.
    EXPECT_EQ(label.text(), QStringLiteral("n=0"));
    model.setCount(7);
    EXPECT_EQ(label.text(), QStringLiteral("n=7"));
}

TEST(BindingTest, PlainBindingAndEndsWithModel) {
    auto model = std::make_unique<CounterModel>();
    QPushButton button;
    ASSERT_TRUE(Binding::bind(&button, "enabled", model.get(), "count").ok());
    // The count is converted to the target's type: 0 disables the button and 1 enables it.
    EXPECT_FALSE(button.isEnabled());
    model->setCount(1);
    EXPECT_TRUE(button.isEnabled());
    // Destroying the source ends the binding, and the target stays usable on its own.
    model.reset();
    button.setEnabled(false); // the binding no longer touches it
    EXPECT_FALSE(button.isEnabled());
}

TEST(BindingTest, RefusesWhatCannotBeFollowed) {
    CounterModel model;
    QLabel label;
    // Each row breaks one thing: 2 is a missing source property, 3 a source without a change
    // signal, 4 a missing target property and 5 an unknown transformer.
    struct Case {
        const char *target;
        const char *source;
        QString transformer;
        int code;
    } cases[] = {
        {"text", "missing", {}, 2},
        {"text", "quiet", {}, 3},
        {"noSuchProperty", "count", {}, 4},
        {"text", "count", QStringLiteral("NoSuchTransformer"), 5},
    };
    for (const auto &c : cases) {
        auto result = Binding::bind(&label, c.target, &model, c.source, c.transformer);
        ASSERT_FALSE(result.ok()) << c.source;
        EXPECT_EQ(result.error().code, c.code) << c.source;
    }
    // A refused bind must leave no half-made Binding among the label's children.
    EXPECT_TRUE(label.findChildren<Binding *>().isEmpty());
}

TEST(ControllerRegistryTest, CreatesByIdentifierAndRefusesUnknown) {
    ControllerRegistry registry;
    registry.registerController(QStringLiteral("Main"), QStringLiteral("LoginStoryboardID"), [] {
        auto widget = std::make_unique<QWidget>();
        auto *title = new QLabel(QStringLiteral("Sign in"), widget.get());
        title->setObjectName(QStringLiteral("titleLabel"));
        return widget;
    });
    auto made = registry.instantiate(QStringLiteral("Main"), QStringLiteral("LoginStoryboardID"));
    ASSERT_TRUE(made.ok());
    // The factory sets no name on the widget; the registry names it after the identifier.
    EXPECT_EQ(made.value()->objectName(), QStringLiteral("LoginStoryboardID"));
    ASSERT_NE(outlet<QLabel>(made.value().get(), "titleLabel"), nullptr);
    EXPECT_EQ(outlet<QLabel>(made.value().get(), "titleLabel")->text(), QStringLiteral("Sign in"));

    // Each pair has one half right, so both the board and the identifier have to match.
    for (auto [board, id] : {std::pair{"Main", "Nope"}, std::pair{"Other", "LoginStoryboardID"}}) {
        auto missing = registry.instantiate(QString::fromLatin1(board), QString::fromLatin1(id));
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().code, ControllerRegistry::kUnknownIdentifier);
    }
    // A factory that returns null counts as a failure, so a successful result can be used without
    // a null check.
    registry.registerController(QStringLiteral("Main"), QStringLiteral("Null"), [] { return nullptr; });
    EXPECT_FALSE(registry.instantiate(QStringLiteral("Main"), QStringLiteral("Null")).ok());
}

TEST(AlertPresenterTest, RecordingPresenterAnswers) {
    RecordingAlertPresenter presenter;
    int answered = 0;
    presenter.present(
        {QStringLiteral("quit"), QStringLiteral("t"), QStringLiteral("m"), {}, AlertStyle::Warning},
        [&](int response) { answered = response; });
    ASSERT_EQ(presenter.requests.size(), 1u);
    // Nothing is answered until now: the presenter keeps the handler with the request, and this
    // call passes it the button's code, 1001.
    EXPECT_TRUE(presenter.answerLast(kAlertSecondButton));
    EXPECT_EQ(answered, 1001);
}

} // namespace
} // namespace vorlan::ui

#include "UiMechanismsTest.moc"

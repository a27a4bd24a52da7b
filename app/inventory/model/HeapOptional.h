/*
 * Wraps a unique_ptr in the interface of an optional, with a null pointer standing for absent.
 * Assigning a value or copying from another object allocates a new T instead of writing into the
 * old one, so references into the old value end there. Reading through * or -> needs a present
 * value, which has_value() or the bool conversion tells.
 */
#pragma once
// An optional value kept on the heap: a pointer's size when absent, for large
// members that few objects of a numerous kind carry. Copies are deep, as
// std::optional's are, and it reads like one.
#include <memory>
#include <optional>
#include <utility>

namespace vorlan::inventory {

template <class T> class HeapOptional {
public:
    HeapOptional() = default;
    HeapOptional(std::nullopt_t) {}
    HeapOptional(const T &value) : value_(std::make_unique<T>(value)) {}
    HeapOptional(T &&value) : value_(std::make_unique<T>(std::move(value))) {}
    // The copy is as deep as T's own: a copied QList<ServerPtr> still points to the same Server
    // objects.
    HeapOptional(const HeapOptional &other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
    // Unlike with std::optional, the source is absent after a move.
    HeapOptional(HeapOptional &&) noexcept = default;
    HeapOptional &operator=(const HeapOptional &other) {
        if (this != &other) value_ = other ? std::make_unique<T>(*other) : nullptr;
        return *this;
    }
    HeapOptional &operator=(HeapOptional &&) noexcept = default;
    HeapOptional &operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    HeapOptional &operator=(const T &value) {
        // The new T is built before the old one is freed, so `value` may refer to the T held here.
        value_ = std::make_unique<T>(value);
        return *this;
    }
    HeapOptional &operator=(T &&value) {
        value_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    HeapOptional &operator=(const std::optional<T> &value) {
        value_ = value ? std::make_unique<T>(*value) : nullptr;
        return *this;
    }

    bool has_value() const { return bool(value_); }
    explicit operator bool() const { return has_value(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return value_.get(); }
    const T *operator->() const { return value_.get(); }
    void reset() { value_.reset(); }
    template <class U> T value_or(U &&fallback) const { return value_ ? *value_ : T(std::forward<U>(fallback)); }
    std::optional<T> toOptional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const HeapOptional &a, const HeapOptional &b) {
        // Two absent values are equal; with just one present, the has_value() comparison gives
        // false.
        return a && b ? *a == *b : a.has_value() == b.has_value();
    }
    friend bool operator==(const HeapOptional &a, const T &b) { return a && *a == b; }
    friend bool operator==(const HeapOptional &a, const std::optional<T> &b) {
        return a && b ? *a == *b : a.has_value() == b.has_value();
    }

private:
    std::unique_ptr<T> value_;
};

} // namespace vorlan::inventory

#pragma once
// Errors are values: a domain, a numeric code and a user-facing message.
#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace vorlan {

struct Error {
    QString domain;
    int code = 0;
    QString message;
    bool operator==(const Error &) const = default;
};

// Either a value or an error.
template <class T> class Result {
public:
    Result(T value) : data_(std::move(value)) {}
    Result(Error error) : data_(std::move(error)) {}
    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(data_); }
    T &value() { return std::get<0>(data_); }
    const Error &error() const { return std::get<1>(data_); }

private:
    std::variant<T, Error> data_;
};

struct Ok {};
using Status = Result<Ok>;

} // namespace vorlan

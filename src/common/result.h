// A value or one human-readable error text. Failures cross module boundaries as text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvex {

// Tag type so `Result<std::string>` can tell a value from an error.
struct Error {
    std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_); }

private:
    std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e.text)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *error_; }

private:
    std::optional<std::string> error_;
};

}  // namespace quorvex

// Propagate an error from an expression returning a Result.
#define QV_TRY(expr)                                             \
    do {                                                         \
        auto&& qv_try_r_ = (expr);                               \
        if (!qv_try_r_.ok()) return ::quorvex::err(qv_try_r_.error()); \
    } while (0)

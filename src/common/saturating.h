// Arithmetic on sizes and durations given by users: results clamp at the type's limits
// instead of wrapping around.
#pragma once

#include <limits>
#include <type_traits>
#include <utility>

namespace quorvex::sat {

template <typename T>
constexpr T add(T a, T b) {
    static_assert(std::is_integral_v<T>);
    T r;
    if (__builtin_add_overflow(a, b, &r))
        return (std::is_signed_v<T> && b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return r;
}

template <typename T>
constexpr T sub(T a, T b) {
    static_assert(std::is_integral_v<T>);
    T r;
    if (__builtin_sub_overflow(a, b, &r))
        return (std::is_signed_v<T> && b < 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return r;
}

template <typename T>
constexpr T mul(T a, T b) {
    static_assert(std::is_integral_v<T>);
    T r;
    if (__builtin_mul_overflow(a, b, &r)) {
        if constexpr (std::is_signed_v<T>)
            return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        return std::numeric_limits<T>::max();
    }
    return r;
}

// Converts to another integer type, clamping to its range.
template <typename To, typename From>
constexpr To cast(From v) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

}  // namespace quorvex::sat

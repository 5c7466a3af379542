#pragma once

// An optional value kept on the heap: a pointer's size when absent, where std::optional<T> holds
// the whole of T. For a member that few records have (a profile's anti-cheat note, its direct
// executable) in a record held by the thousand. A value, like std::optional: copies are deep, comparisons by value.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kw {

template <typename T>
class BoxedOptional {
public:
    BoxedOptional() = default;
    BoxedOptional(std::nullopt_t) {}  // NOLINT: reads as an optional
    BoxedOptional(const T& value) : value_(std::make_unique<T>(value)) {}  // NOLINT
    BoxedOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT
    BoxedOptional(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) {}  // NOLINT
    // From what makes a T, as std::optional's (a text from a literal).
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
                 std::is_convertible_v<U &&, T>)
    BoxedOptional(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT
    BoxedOptional(const BoxedOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    BoxedOptional(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(const BoxedOptional& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(std::nullopt_t) {
        value_.reset();
        return *this;
    }
    BoxedOptional& operator=(const T& value) { return *this = BoxedOptional(value); }
    BoxedOptional& operator=(T&& value) { return *this = BoxedOptional(std::move(value)); }
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
                 std::is_convertible_v<U &&, T>)
    BoxedOptional& operator=(U&& value) {
        return *this = BoxedOptional(T(std::forward<U>(value)));
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    void reset() { value_.reset(); }

    // Like std::optional's, these read an absent value undefined; value() throws instead.
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return value_.get(); }
    const T& value() const {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }

    T value_or(T otherwise) const { return value_ ? *value_ : std::move(otherwise); }
    // The same value as a std::optional, for a caller that takes one.
    operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }  // NOLINT

    friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    // As std::optional's: absent equals absent, and a value equals a present one that equals it.
    friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return !a.has_value(); }
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                 !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                 requires(const T& held, const U& value) { static_cast<bool>(held == value); })
    friend bool operator==(const BoxedOptional& a, const U& b) {
        return a.has_value() && *a == b;
    }

private:
    std::unique_ptr<T> value_;
};

} // namespace kw

#pragma once

#include <stdexcept>
#include <string>

namespace kw {

// Base of every error the core throws. what() is the user-facing sentence;
// each component derives its own class with an enum of cases and their context.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}

    // The sentence shown to the user, exactly as the product words it.
    std::string description() const { return what(); }
};

} // namespace kw

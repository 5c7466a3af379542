#pragma once

#include "Foundation/Error.hpp"

#include <functional>

namespace kw {

// Thrown when a caller's isCancelled callback answered true. Callers tell it apart from the
// components' own errors by its type; nothing half-done is published before it is thrown.
class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}
};

// The cancellation test long operations poll; an empty function never cancels.
using CancellationCheck = std::function<bool()>;

} // namespace kw

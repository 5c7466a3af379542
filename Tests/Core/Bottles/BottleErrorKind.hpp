#pragma once

#include "Bottles/BottleError.hpp"

#include <gtest/gtest.h>

namespace kw::test {

// The kind of the BottleError `f` throws; a test failure when it throws none.
template <class F> BottleError::Kind failureKind(F&& f) {
    try {
        f();
    } catch (const BottleError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no BottleError";
    return BottleError::Kind::invalidName;
}

} // namespace kw::test

#pragma once

#include <gtest/gtest.h>

namespace kw::test {

// True when the environment variable CI is "true": there a test that cannot run for want of a
// tool (Wine, mingw, objdump) must fail, or a build machine without the tool passes green with
// nothing checked.
bool missingToolFails();

} // namespace kw::test

// Ends the test for want of a tool: skipped locally, failed under CI=true. Use it where
// GTEST_SKIP would go (a test body or SetUp); `reason` is anything a gtest message takes.
#define KW_SKIP_FOR_MISSING_TOOL(reason)                                                                 \
    do {                                                                                                  \
        if (::kw::test::missingToolFails())                                                               \
            GTEST_FAIL() << (reason) << " (CI=true: a missing tool fails the test)";                      \
        else                                                                                              \
            GTEST_SKIP() << (reason);                                                                     \
    } while (false)

// Folders of the build and source tree that tests use, found when the test runs rather than
// compiled in, so that two clones of the tree at different paths compile to the same objects and
// share one compiler cache. This header is included into every test source by the build; the
// KW_TEST_* names below keep the spelling tests have always used.
#pragma once

namespace kw::test {

enum class TestDirectory {
    state,     // <build>/test-state: prefixes, temporary folders and other state of test runs
    resources, // <build>/Resources: the shipped resources and the Windows programs
    source,    // the source tree
    binary,    // the build tree
    debianTools, // Debian 12's own builds of tools this machine may carry newer (the cache's
                 // KW_DEBIAN_TOOLS_DIR, filled by scripts/bootstrap)
};

// The folder, without a trailing "/". An environment variable of the macro's name (such as
// KW_TEST_STATE_DIR) wins; otherwise the build tree is the nearest folder above the running test
// program that holds CMakeCache.txt, and the source tree and Debian's tools are the ones that
// cache names. Aborts with
// a message when neither works. Thread-safe.
const char* testDirectory(TestDirectory which);

} // namespace kw::test

#define KW_TEST_STATE_DIR (::kw::test::testDirectory(::kw::test::TestDirectory::state))
#define KW_TEST_RESOURCE_DIR (::kw::test::testDirectory(::kw::test::TestDirectory::resources))
#define KW_TEST_SOURCE_DIR (::kw::test::testDirectory(::kw::test::TestDirectory::source))
#define KW_TEST_BINARY_DIR (::kw::test::testDirectory(::kw::test::TestDirectory::binary))
#define KW_TEST_DEBIAN_TOOLS_DIR (::kw::test::testDirectory(::kw::test::TestDirectory::debianTools))

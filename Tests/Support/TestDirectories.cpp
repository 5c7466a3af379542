/*
 * Finds the test folders once, on the first request, and keeps them for the rest of the run. The
 * build tree comes first, because the source tree and the tools folder may be named in its cache
 * and the other defaults lie under it. For each folder a non-empty environment variable wins over
 * what is found.
 */
#include "Support/TestDirectories.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kw::test {

namespace {

namespace fs = std::filesystem;

// Being noreturn, it may end functions that return a value without a return statement after it.
[[noreturn]] void giveUp(const std::string& what) {
    std::fprintf(stderr, "test setup: %s\n", what.c_str());
    std::abort();
}

fs::path buildTree() {
    if (const char* given = std::getenv("KW_TEST_BINARY_DIR"); given && *given) return given;
    char buffer[4096];
    // readlink adds no NUL, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) giveUp("cannot find the running test program");
    for (fs::path folder = fs::path(std::string(buffer, static_cast<std::size_t>(length))).parent_path();;
         folder = folder.parent_path()) {
        std::error_code ec;
        if (fs::is_regular_file(folder / "CMakeCache.txt", ec)) return folder;
        // The root is its own parent, which ends the climb. For /b/Tests/kw the folders tried are
        // /b/Tests, /b and /.
        if (folder == folder.parent_path()) break;
    }
    giveUp("no CMakeCache.txt above the running test program; set KW_TEST_BINARY_DIR");
}

// The value of `key` ("NAME:TYPE=") in the build's cache; none when the cache does not name it.
std::optional<std::string> cacheEntry(const fs::path& build, const std::string& key) {
    std::ifstream cache(build / "CMakeCache.txt");
    // The key must start the line and includes the "=", so the rest of the line is the value:
    // CMAKE_HOME_DIRECTORY:INTERNAL=/src gives /src.
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return std::nullopt;
}

fs::path sourceTree(const fs::path& build) {
    if (const char* given = std::getenv("KW_TEST_SOURCE_DIR"); given && *given) return given;
    if (auto named = cacheEntry(build, "CMAKE_HOME_DIRECTORY:INTERNAL=")) return *named;
    giveUp("the build's CMakeCache.txt names no source tree; set KW_TEST_SOURCE_DIR");
}

// A cache made before the entry existed gets the folder the bootstrap fills.
fs::path debianToolsFolder(const fs::path& build, const fs::path& source) {
    if (const char* given = std::getenv("KW_TEST_DEBIAN_TOOLS_DIR"); given && *given) return given;
    if (auto named = cacheEntry(build, "KW_DEBIAN_TOOLS_DIR:PATH=")) return *named;
    return source / "build/debian-tools";
}

std::string fromEnvironmentOr(const char* name, const fs::path& fallback) {
    if (const char* given = std::getenv(name); given && *given) return given;
    return fallback.string();
}

struct Directories {
    std::string state, resources, source, binary, debianTools;
};

const Directories& directories() {
    // A static local is initialised once even when threads race here. All folders are resolved
    // together, so a missing build tree aborts whichever folder was asked for, and later changes
    // to the environment have no effect.
    static const Directories found = [] {
        const fs::path build = buildTree();
        Directories result;
        result.binary = build.string();
        result.source = sourceTree(build).string();
        // The quoted names are the variables; the macros of the same spelling do not expand inside
        // quotes, so this does not call back into testDirectory.
        result.state = fromEnvironmentOr("KW_TEST_STATE_DIR", build / "test-state");
        result.resources = fromEnvironmentOr("KW_TEST_RESOURCE_DIR", build / "Resources");
        result.debianTools = debianToolsFolder(build, result.source).string();
        return result;
    }();
    return found;
}

} // namespace

const char* testDirectory(TestDirectory which) {
    // The strings live until the program ends, so callers may keep the returned pointers.
    const Directories& all = directories();
    switch (which) {
    case TestDirectory::state: return all.state.c_str();
    case TestDirectory::resources: return all.resources.c_str();
    case TestDirectory::source: return all.source.c_str();
    case TestDirectory::binary: return all.binary.c_str();
    case TestDirectory::debianTools: return all.debianTools.c_str();
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    giveUp("unknown test directory");
}

} // namespace kw::test

#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The processes whose environment names `prefix` as their WINEPREFIX.
std::vector<std::string> processesOf(const fs::path& prefix) {
    const std::string wanted = "WINEPREFIX=" + prefix.string();
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string environment{std::istreambuf_iterator<char>(in), {}};
        std::size_t at = 0;
        while (at < environment.size()) {
            const std::size_t end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, end - at, wanted) == 0) {
                found.push_back(pid);
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// The test prefix's boot cut short by its bound: the failure is told, and the session the boot
// started (server, services and the rest) is ended with it rather than left running.
TEST(TestPrefixWine, ABootPastItsBoundLeavesNothingOfItsSessionRunning) {
    if (!kw::test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    kw::test::TempDir dir{"test-prefix-bound"};
    const fs::path prefix = dir / "prefix";
    bool failed = false;
    try {
        kw::test::WinePrefix::create(prefix, 3.0);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        kw::test::WinePrefix::killServer(prefix);
        GTEST_SKIP() << "the prefix booted within three seconds, so its bound was never met";
    }
    EXPECT_EQ(processesOf(prefix), std::vector<std::string>{});
    kw::test::WinePrefix::killServer(prefix);
}

} // namespace

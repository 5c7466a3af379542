// In a prefix booted by Debian's Wine, Wine's own vcruntime140.dll and msvcp140.dll fill
// system32 although the Visual C++ runtime was never installed.
#include "Compatibility/CompatibilityDependencyVerifier.hpp"
#include "Foundation/AtomicFile.hpp"

#include "Support/DebianWineRuntime.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kw {
namespace {

TEST(CompatibilityDependencyVerifierWineTests, WinesBuiltinRuntimeModulesDoNotCountAsInstalled) {
    if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    const Bottle& bottle = test::WinePrefix::shared();
    const auto system32 = bottle.prefix / "drive_c" / "windows" / "system32";

    for (const char* name : {"vcruntime140.dll", "msvcp140.dll"}) {
        const auto file = system32 / name;
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_GT(std::filesystem::file_size(file), 0u) << file; // "exists and is not empty" would pass
        EXPECT_NE(readFile(file).substr(0, 0x100).find("Wine builtin DLL"), std::string::npos) << file;
        EXPECT_FALSE(CompatibilityDependencyVerifier::isInstalledRuntimeModule(file)) << file;
    }
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker({CompatibilityDependency{"vcredist2022", {}, true, {}}}, bottle),
              "Required Microsoft Visual C++ 2015\xE2\x80\x93" "2022 runtime is missing or incomplete in this game's "
              "bottle. Repair Windows essentials before launching.");
}

} // namespace
} // namespace kw

// The pins this build compiled in for the launcher engines' 32-bit modules: Debian's own i386
// modules (libwine:i386), measured where the package is installed and recorded for the Debian
// version they were measured from where it is not.

#include "LauncherEngines/LauncherComponentBundles.hpp"
#include "LauncherEngines/LauncherEngineBuildPins.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace shippedBuildPins = LauncherEngines::buildpins;

const fs::path debianI386Modules = "/usr/lib/i386-linux-gnu/wine/i386-windows";
const fs::path debianX86_64Modules = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
// Debian 12's Wine 8.0~repack-4, known by its 64-bit advapi32.dll, and what its libwine:i386
// holds (apt-get download libwine:i386; dpkg-deb -x).
const std::string recordedWine64Advapi = "c542334d0a70d6ac3c88653c0ca1f30580c8cdf8447097ac117cfb98eea8bb0c";
const shippedBuildPins::FilePin recordedAdvapi32{1195272, "b13ae3f39b7529a9a92621732b5538fbd2844016972346f06f124444cfe7e594"};
const shippedBuildPins::FilePin recordedNtdll32{3006059, "7e1ab6c2510bb074b6f42ddcbac815793445f51a072c9d94e7b372d5a854e206"};

bool hasDigestForm(const std::string& text) { return text.size() == 64 && sha256::isHexDigest(text); }

shippedBuildPins::FilePin measured(const fs::path& file) {
    return {static_cast<std::int64_t>(fs::file_size(file)), sha256::hexOfFile(file)};
}

// Where the i386 modules are installed, the pins are theirs; elsewhere, on the Wine they were
// recorded for, the recorded ones.
TEST(LauncherEngineBuildPinsTest, TheI386RowsAreDebiansModules) {
    if (fs::exists(debianI386Modules / "advapi32.dll")) {
        EXPECT_EQ(shippedBuildPins::filesystemAdvapi32.bytes, measured(debianI386Modules / "advapi32.dll").bytes);
        EXPECT_EQ(shippedBuildPins::filesystemAdvapi32.sha256, measured(debianI386Modules / "advapi32.dll").sha256);
        EXPECT_EQ(shippedBuildPins::engineNtdllDll32.sha256, measured(debianI386Modules / "ntdll.dll").sha256);
        EXPECT_EQ(shippedBuildPins::engineNtdllDll32.bytes, measured(debianI386Modules / "ntdll.dll").bytes);
        return;
    }
    if (!fs::exists(debianX86_64Modules / "advapi32.dll") ||
        sha256::hexOfFile(debianX86_64Modules / "advapi32.dll") != recordedWine64Advapi)
        GTEST_SKIP() << "libwine:i386 is not installed and this machine's Wine is not the one its i386 modules were "
                        "recorded for (Debian 12's 8.0~repack-4)";
    EXPECT_EQ(shippedBuildPins::filesystemAdvapi32.bytes, recordedAdvapi32.bytes);
    EXPECT_EQ(shippedBuildPins::filesystemAdvapi32.sha256, recordedAdvapi32.sha256);
    EXPECT_EQ(shippedBuildPins::stockAdvapi32.sha256, recordedAdvapi32.sha256);
    EXPECT_EQ(shippedBuildPins::engineNtdllDll32.bytes, recordedNtdll32.bytes);
    EXPECT_EQ(shippedBuildPins::engineNtdllDll32.sha256, recordedNtdll32.sha256);
}

// With both rows pinned, the filesystem bundle can be fetched and the system-file replacement has
// a pinned module for each of the bottle's folders: Epic and Battle.net switch to the filesystem
// engine copy instead of stopping at a module this build never recorded.
TEST(LauncherEngineBuildPinsTest, TheFilesystemBundleAndReplacementArePinnedForBothArchitectures) {
    if (shippedBuildPins::filesystemAdvapi64.sha256.empty()) GTEST_SKIP() << "Debian's wine64 was not installed at configure time";
    if (shippedBuildPins::filesystemAdvapi32.sha256.empty())
        GTEST_SKIP() << "this build recorded no i386 modules for its Wine (neither installed nor measured)";
    const auto& filesystem = LauncherComponentBundles::Tables::shipped().filesystem;
    ASSERT_EQ(filesystem.size(), 2u);
    for (const auto& payload : filesystem) {
        SCOPED_TRACE(payload.name);
        EXPECT_GT(payload.byteCount, 0);
        EXPECT_TRUE(hasDigestForm(payload.sha256));
        EXPECT_NO_THROW(LauncherComponentDelivery::requirePinned(payload));
    }
    for (const auto& component : LauncherFileSecurity::components()) {
        SCOPED_TRACE(component.architecture);
        EXPECT_TRUE(hasDigestForm(component.sha256));
        EXPECT_FALSE(component.recognized.empty());
        for (const auto& digest : component.recognized) EXPECT_TRUE(hasDigestForm(digest));
    }
    EXPECT_EQ(LauncherFileSecurity::runtimePins(LauncherFileSecurity::components()).at("lib/wine/i386-windows/advapi32.dll"),
              shippedBuildPins::filesystemAdvapi32.sha256);
}

// The thread-context manifest pins the i386 rows only of an engine that has its i386 half, and
// then pins Debian's files, which the engine lays out.
TEST(LauncherEngineBuildPinsTest, TheThreadContextManifestPinsTheI386HalfOnlyWhereTheEngineHasIt) {
    const auto& architectures = shippedBuildPins::engineWindowsArchitectures;
    const bool i386Half = std::find(architectures.begin(), architectures.end(), "i386-windows") != architectures.end();
    // scripts/make-engine-archive lays the i386 half out where wine32 and its modules are installed.
    EXPECT_EQ(i386Half, fs::exists("/usr/lib/wine/wine") && fs::exists(debianI386Modules / "ntdll.dll") &&
                            fs::exists(debianI386Modules / "../i386-unix/ntdll.so"));
    const auto& base = LauncherThreadContextRuntime::Manifest::tc1().variantPins.at(LauncherThreadContextRuntime::Variant::base);
    if (!i386Half) {
        for (const auto& [path, digest] : base) EXPECT_FALSE(path.starts_with("lib/wine/i386-windows/")) << path;
        return;
    }
    EXPECT_EQ(base.at("lib/wine/i386-windows/ntdll.dll"), sha256::hexOfFile(debianI386Modules / "ntdll.dll"));
    EXPECT_EQ(base.at("lib/wine/i386-windows/advapi32.dll"), sha256::hexOfFile(debianI386Modules / "advapi32.dll"));
}

} // namespace
} // namespace kw

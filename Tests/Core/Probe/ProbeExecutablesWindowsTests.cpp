// Real executables through the probe: mingw-built programs that import one graphics API each (and
// a byte-built one for the Vulkan loader, which mingw cannot link against), scanned and ranked
// against hand-made inventories.
#include "Support/MissingTool.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"

#include "Foundation/PEImportScanner.hpp"
#include "Probe/CompatibilityProbePlanner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kw {
namespace {

namespace fs = std::filesystem;
using API = PEGraphicsFingerprint::API;
using Confidence = PEGraphicsFingerprint::Confidence;
using Arch = WindowsExecutableArchitecture;
using S = GraphicsStack;
using Error = CompatibilityProbePlanningError;

fs::path fixture(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

// The two runtimes differ in preference as well as name, so a plan's runtime shows which one the
// planner resolved.
const HostRuntimeIdentity managed{RuntimePreference::managed, {"halvorn-runtime", "2.0", std::nullopt}};
const HostRuntimeIdentity toolkit{RuntimePreference::userInstalledGPTK, {"gptk-wine", "2.1", std::nullopt}};

// Ties the stack to a runtime by identifier alone. The planner has to find that identifier among
// the inventory's runtimes, or the stack cannot be used.
HostGraphicsStackCapability offered(S stack, const HostRuntimeIdentity& runtime) {
    return {stack, {toString(stack), std::nullopt, std::nullopt}, runtime.identifier()};
}

// A host with every stack the planner proposes, the toolkit's on its own runtime.
HostCapabilityInventory fullHost(std::set<Arch> architectures = {Arch::x86_64}) {
    return {std::move(architectures),
            {offered(S::wineD3D, managed), offered(S::dxvk, managed), offered(S::dxmt, managed),
             offered(S::vkd3d, managed), offered(S::moltenVK, managed), offered(S::d3dMetalUser, toolkit)},
            {managed, toolkit}};
}

struct Expected {
    GraphicsAPI api;
    S stack;
};

struct Program {
    const char* what;
    PEImportScanResult scan;
};

// The order of the returned programs matters: ScannedAndRankedOnAFullHost pairs them with its rows
// by index, so a new program needs a row at the same position. The Vulkan executable is written
// into folder, which therefore has to exist before the call.
std::vector<Program> scannedPrograms(const fs::path& folder) {
    std::vector<Program> programs;
    for (const char* name : {"imports-d3d8.exe", "imports-d3d9.exe", "imports-d3d11.exe", "imports-d3d12.exe",
                             "imports-opengl32.exe"})
        programs.push_back({name, PEImportScanner::scan(fixture(name))});
    // The loader's name is in capitals and sits between two ordinary DLLs, so the scan has to look
    // past the first import and the fingerprint has to fold case to report vulkan-1.dll.
    const auto vulkan = test::PEBuilder::x64({"KERNEL32.dll", "VULKAN-1.DLL", "msvcrt.dll"}).build();
    programs.push_back({"vulkan-1 (byte-built)", PEImportScanner::scan(vulkan.writeTo(folder / "vulkan.exe"))});
    return programs;
}

TEST(ProbeExecutables, ScannedAndRankedOnAFullHost) {
    // One fixture stands for the whole set: if it is absent, the test is skipped instead of
    // failed.
    if (!fs::exists(fixture("imports-d3d11.exe")))
        KW_SKIP_FOR_MISSING_TOOL("the mingw-built fixtures are missing (mingw-w64 not installed?)");
    test::TempDir folder;
    const auto programs = scannedPrograms(folder.path());

    struct Row {
        std::vector<PEGraphicsFingerprint::Hint> hints;
        std::vector<Expected> ranking;
    };
    // Hints and candidates are not one to one. The Direct3D 8 program is planned as direct3D9, the
    // dxgi hint adds no candidate of its own, and opengl32.dll gives a hint but an empty ranking,
    // without an error.
    const Row rows[] = {
        {{{API::direct3D8, "d3d8.dll", Confidence::medium}},
         {{GraphicsAPI::direct3D9, S::dxvk}, {GraphicsAPI::direct3D9, S::wineD3D}}},
        {{{API::direct3D9, "d3d9.dll", Confidence::medium}},
         {{GraphicsAPI::direct3D9, S::dxvk}, {GraphicsAPI::direct3D9, S::wineD3D}}},
        {{{API::direct3D11, "d3d11.dll", Confidence::medium}, {API::dxgi, "dxgi.dll", Confidence::low}},
         {{GraphicsAPI::direct3D11, S::dxmt},
          {GraphicsAPI::direct3D11, S::dxvk},
          {GraphicsAPI::direct3D11, S::d3dMetalUser},
          {GraphicsAPI::direct3D11, S::wineD3D}}},
        {{{API::direct3D12, "d3d12.dll", Confidence::medium}},
         {{GraphicsAPI::direct3D12, S::d3dMetalUser}, {GraphicsAPI::direct3D12, S::vkd3d}}},
        {{{API::openGL, "opengl32.dll", Confidence::medium}}, {}},
        {{{API::vulkan, "vulkan-1.dll", Confidence::medium}}, {{GraphicsAPI::vulkan, S::moltenVK}}},
    };
    // Has to hold before the loop, which indexes rows with the position of a program.
    ASSERT_EQ(programs.size(), std::size(rows));
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const auto& [what, scan] = programs[i];
        SCOPED_TRACE(what);
        EXPECT_EQ(scan.architecture, Arch::x86_64);
        const auto fingerprint = peGraphicsFingerprint(scan);
        EXPECT_EQ(fingerprint.hints, rows[i].hints);
        const auto ranking =
            CompatibilityProbePlanner::rankCandidates(scan, fullHost(), AntiCheatDisposition::none, std::nullopt);
        EXPECT_EQ(ranking.fingerprint, fingerprint);
        ASSERT_EQ(ranking.candidates.size(), rows[i].ranking.size());
        for (std::size_t c = 0; c < ranking.candidates.size(); ++c) {
            const auto& plan = ranking.candidates[c].requestedPlan;
            // Ranks count from 1 without gaps: index 0 is rank 1.
            EXPECT_EQ(ranking.candidates[c].rank, static_cast<int>(c) + 1);
            EXPECT_EQ(plan.graphicsAPI, rows[i].ranking[c].api);
            EXPECT_EQ(plan.graphicsStack, rows[i].ranking[c].stack);
            // The runtime follows from the stack, since fullHost offers d3dMetalUser on the
            // toolkit and the others on the managed runtime.
            EXPECT_EQ(plan.runtime, plan.graphicsStack == S::d3dMetalUser ? toolkit : managed);
            // All four Direct3D 11 candidates therefore cite d3d11.dll, not dxgi.dll. The OpenGL
            // program has no candidates, so its pass does not get here.
            EXPECT_EQ(ranking.candidates[c].sourceHint, fingerprint.hints.front());
        }
    }
}

TEST(ProbeExecutables, RefusalsOnSmallerHosts) {
    if (!fs::exists(fixture("imports-d3d11.exe")))
        KW_SKIP_FOR_MISSING_TOOL("the mingw-built fixtures are missing (mingw-w64 not installed?)");
    const auto d3d11 = PEImportScanner::scan(fixture("imports-d3d11.exe"));
    const auto opengl = PEImportScanner::scan(fixture("imports-opengl32.exe"));
    // Turns a refusal into a value that can be compared. A ranking that succeeds gives nullopt,
    // which equals no Error, so the expectation using it fails. Exceptions of other types pass
    // through to the test framework.
    const auto refusal = [](const PEImportScanResult& scan, const HostCapabilityInventory& inventory,
                            AntiCheatDisposition antiCheat, std::optional<S> required) -> std::optional<Error> {
        try {
            (void)CompatibilityProbePlanner::rankCandidates(scan, inventory, antiCheat, required);
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    };
    // The host supports two other architectures, so the refusal shows that the program's own
    // x86_64 is the one looked up.
    EXPECT_EQ(refusal(d3d11, fullHost({Arch::arm64, Arch::x86}), AntiCheatDisposition::none, std::nullopt),
              Error::unsupportedArchitecture(Arch::x86_64));
    EXPECT_EQ(refusal(d3d11, fullHost(), AntiCheatDisposition::kernelUnsupported, std::nullopt),
              Error::kernelAntiCheatUnsupported());
    // dxvk is usable on this host but does not serve an OpenGL program, hence incompatible.
    // dxvkMacOS is not offered by fullHost at all, hence unavailable.
    EXPECT_EQ(refusal(opengl, fullHost(), AntiCheatDisposition::none, S::dxvk), Error::requiredStackIncompatible(S::dxvk));
    EXPECT_EQ(refusal(d3d11, fullHost(), AntiCheatDisposition::none, S::dxvkMacOS),
              Error::requiredStackUnavailable(S::dxvkMacOS));

    // Without the toolkit's runtime, a Direct3D 11 game is ranked on the managed runtime only.
    auto noToolkit = fullHost();
    // The inventory still lists d3dMetalUser, but its runtime identifier no longer matches a
    // runtime, so it drops out of the ranking. The other three stacks keep their order.
    noToolkit.runtimes = {managed};
    const auto ranking =
        CompatibilityProbePlanner::rankCandidates(d3d11, noToolkit, AntiCheatDisposition::userSpace, std::nullopt);
    std::vector<S> stacks;
    for (const auto& candidate : ranking.candidates) stacks.push_back(candidate.requestedPlan.graphicsStack);
    EXPECT_EQ(stacks, (std::vector<S>{S::dxmt, S::dxvk, S::wineD3D}));

    // A 32-bit Vulkan program is planned for its own architecture.
    test::TempDir folder;
    const auto x86 = PEImportScanner::scan(test::PEBuilder::x86({"vulkan-1.dll"}).build().writeTo(folder.path() / "x86.exe"));
    const auto x86Ranking =
        CompatibilityProbePlanner::rankCandidates(x86, fullHost({Arch::x86}), AntiCheatDisposition::none, std::nullopt);
    // Asserted because the next line reads element 0.
    ASSERT_EQ(x86Ranking.candidates.size(), 1u);
    EXPECT_EQ(x86Ranking.candidates[0].requestedPlan.architecture, Arch::x86);
}

} // namespace
} // namespace kw

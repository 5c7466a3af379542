// Resolving a launch plan and looking profiles up in a catalog of 500 generated profiles.

#include "BenchmarkMain.hpp"
#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityResolver.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kw;

// The catalog's size, which other code relies on: IDs run from 100000 to 100000 + kProfiles - 1,
// titles count down from it, and BM_StoreAll reports an error when it reads back any other number
// of profiles.
constexpr int kProfiles = 500;

CompatProfile generatedProfile(int index) {
    CompatProfile profile;
    profile.steamAppID = 100000 + index;
    // Titles run against the IDs: index 0 is "Generated Game 500" and index 499 is "Generated Game
    // 1", so sorting by one reverses the other.
    profile.title = "Generated Game " + std::to_string(kProfiles - index);
    profile.status = CompatProfile::Status::playable;
    profile.graphicsBackend = index % 2 ? "dxvk" : "dxmt";
    profile.launchArgs = {"-windowed", "-high"};
    profile.environment = {{"DXVK_ASYNC", "1"}};
    profile.notes = {"Generated for the benchmark."};
    profile.directExe = "Binaries/Win64/Game" + std::to_string(index) + ".exe";
    return profile;
}

// A profile that exercises every step of the resolver: typed scheme, rules of three roles,
// dependencies, mapped API arguments and an override.
CompatProfile richProfile() {
    // Index 1 gives the dxvk backend and the directExe "Binaries/Win64/Game1.exe", the same path
    // the game rule below names; keep the two in step.
    CompatProfile profile = generatedProfile(1);
    profile.graphicsAPILaunchArgs = std::map<std::string, std::vector<std::string>>{{"d3d11", {"-dx11"}},
                                                                                    {"d3d12", {"-dx12"}}};
    CompatibilityScheme scheme;
    scheme.graphicsAPI = GraphicsAPI::direct3D11;
    for (int i = 0; i < 4; ++i) {
        ExecutableRule helper;
        helper.role = LaunchRole::helper;
        helper.executable = "Tools\\Helper" + std::to_string(i) + ".exe";
        helper.graphicsStack = GraphicsStack::wineD3D;
        scheme.executableRules.push_back(helper);
    }
    // Added after the four helper rules, so a walk through the rules in order reaches the game's
    // last.
    ExecutableRule game;
    game.role = LaunchRole::game;
    game.executable = "Binaries/Win64/Game1.exe";
    game.arguments = std::vector<std::string>{"-dx11"};
    scheme.executableRules.push_back(game);
    scheme.dependencies = {CompatibilityDependency{"vcredist2022", std::nullopt, true,
                                                   std::string(64, 'a')}};
    profile.compatibilityScheme = scheme;
    return profile;
}

class CatalogFixture {
public:
    CatalogFixture() {
        char pattern[] = "/tmp/kw-bench-catalog-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array; root_
        // keeps its own copy of the path.
        root_ = mkdtemp(pattern);
        // Every fifth index goes to "Profiles" (100 files) and the rest to "catalog" (400). No ID
        // is in both, so listing the two folders should give all 500.
        for (int i = 0; i < kProfiles; ++i) generatedProfile(i).save(i % 5 ? root_ / "catalog" : root_ / "Profiles");
    }
    ~CatalogFixture() {
        // With an error code remove_all reports failure without throwing, which would end the
        // program from a destructor.
        std::error_code error;
        fs::remove_all(root_, error);
    }
    std::vector<fs::path> dirs() const { return {root_ / "catalog", root_ / "Profiles"}; }

private:
    fs::path root_;
};

// Built on the first call and shared by the store benchmarks, which call it before their timed
// loops, so writing the files is not measured. The folder is removed at program exit.
const CatalogFixture& catalog() {
    static const CatalogFixture fixture;
    return fixture;
}

void BM_Resolve(benchmark::State& state) {
    state.SetLabel("baseline: none, the resolver alone");
    const CompatProfile profile = richProfile();
    CompatibilityUserOverride userOverride;
    userOverride.graphicsStack = GraphicsStack::dxvk;
    for (auto _ : state) benchmark::DoNotOptimize(CompatibilityResolver::resolve(profile, userOverride));
}
BENCHMARK(BM_Resolve);

void BM_ResolveLegacyProfile(benchmark::State& state) {
    state.SetLabel("baseline: none, the resolver alone");
    // Without a compatibilityScheme or mapped API arguments, the resolver has just the profile's
    // plain fields to work from.
    const CompatProfile profile = generatedProfile(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(CompatibilityResolver::resolve(profile, CompatibilityUserOverride::none));
}
BENCHMARK(BM_ResolveLegacyProfile);

void BM_StoreFindLast(benchmark::State& state) {
    state.SetLabel("baseline: BM_StoreAll (listing every profile)");
    const auto dirs = catalog().dirs();
    // ID 100499 is the last profile saved; 499 % 5 is 4, so it lies in "catalog".
    for (auto _ : state) benchmark::DoNotOptimize(CompatProfile::find(100000 + kProfiles - 1, dirs));
}
BENCHMARK(BM_StoreFindLast)->Unit(benchmark::kMillisecond);

void BM_StoreAll(benchmark::State& state) {
    state.SetLabel("baseline: itself, for BM_StoreFindLast");
    const auto dirs = catalog().dirs();
    for (auto _ : state) {
        auto profiles = CompatProfile::all(dirs);
        // A short listing would look fast, so it counts as a failed run and the program exits 1.
        if (profiles.size() != static_cast<std::size_t>(kProfiles)) state.SkipWithError("wrong profile count");
        benchmark::DoNotOptimize(profiles);
    }
}
BENCHMARK(BM_StoreAll)->Unit(benchmark::kMillisecond);

} // namespace

KW_BENCHMARK_MAIN()

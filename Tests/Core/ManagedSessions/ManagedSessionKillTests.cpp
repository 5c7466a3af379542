// Crash safety: a managed run and a settings save run in a child that is SIGKILLed at each of
// their step boundaries (every checkpoint, every registry write, the receipt write; every step of
// the save). The receipt and the settings file are then absent, old or new, never torn, and the
// next run or save completes with the wanted values.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "Core/ManagedSessions/ManagedSessionsTesting.hpp"
#include "Foundation/AtomicFile.hpp"
#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"
#include "Launchers/ManagedWindowsVersions.hpp"
#include "ManagedSessions/ManagedCommandSession.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"
#include "Core/Launchers/LauncherTesting.hpp"

#include "Support/KillAtStep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::slurp;

// A registry kept in a file, so that what a killed child wrote stays for the next run.
class FileRegistry : public GraphicsExecutableRegistryBackend {
public:
    // Nothing is cached: every call reads the file afresh and every change writes it back, so an
    // instance made in the test process sees what a child wrote.
    explicit FileRegistry(fs::path file) : file_(std::move(file)) {}
    // A key without values has no line in the file, so it stops existing once its last value is
    // removed.
    bool keyExists(const std::string& key) override { return load().count(key) > 0; }
    void exportKey(const std::string&, const fs::path&) override { throw std::runtime_error("not kept"); }
    void importRegistry(const fs::path&) override { throw std::runtime_error("not kept"); }
    void deleteKey(const std::string& key) override {
        auto all = load();
        all.erase(key);
        save(all);
    }
    void removeString(const std::string& name, const std::string& key) override {
        auto all = load();
        // For an unknown key this makes an empty entry, but save() writes no line for it, so the
        // file's content stays as it was.
        all[key].erase(name);
        save(all);
    }
    void setString(const std::string& data, const std::string& name, const std::string& key) override {
        auto all = load();
        all[key][name] = data;
        save(all);
    }
    RegistryStringValues stringValues(const std::string& key) override {
        const auto all = load();
        if (!all.count(key)) throw std::runtime_error("no key " + key);
        return all.at(key);
    }

private:
    // Each value is one line: key, tab, name, tab, data. A file that does not exist yet fails the
    // first getline and gives an empty registry, which is how the first run starts. Key and name
    // must hold no tab and none of the three a newline; data may hold tabs, as it is read up to
    // the line's end.
    std::map<std::string, RegistryStringValues> load() const {
        std::map<std::string, RegistryStringValues> all;
        std::ifstream in(file_);
        for (std::string key, name, data; std::getline(in, key, '\t') && std::getline(in, name, '\t') && std::getline(in, data);)
            all[key][name] = data;
        return all;
    }
    void save(const std::map<std::string, RegistryStringValues>& all) const {
        std::string text;
        for (const auto& [key, values] : all)
            for (const auto& [name, data] : values) text += key + '\t' + name + '\t' + data + '\n';
        writeFileAtomically(file_, text);
    }
    fs::path file_;
};

// Runs `work` in a child killed at boundary `killAt` (counted from 0; -1 never). A child that
// fails on its own fails the test.
test::StepRun inChild(const std::function<void()>& work, int killAt) {
    auto run = test::runKilledAtStep(work, killAt);
    // An expectation and not an assertion, because ASSERT macros need a void function and this one
    // returns the run to its caller.
    EXPECT_NE(run.end, test::ChildEnd::failed) << "the child failed";
    return run;
}

// Both roles ask for the same version, so a run has two executables to route. The second role is a
// copy with only its program changed. The test looks each up by its lower-case file name:
// Games\Game Launcher.exe as game launcher.exe.
CustomCommandSpec managedOn(const test::RunnerBottle& fixture, WindowsVersion version) {
    auto spec = fixture.command();
    LaunchRolePlan game;
    game.role = LaunchRole::game;
    game.executable = "Games\\Game Launcher.exe";
    game.graphicsStack = GraphicsStack::wineD3D;
    game.windowsVersion = version;
    LaunchPlan plan;
    plan.roles = {game, game};
    plan.roles[1].executable = "Tools\\Helper.exe";
    spec.managedLaunchPlan = plan;
    return spec;
}

TEST(ManagedSessionKillTests, AKilledRunLeavesTheReceiptWholeAndTheNextRunCompletes) {
    test::RunnerBottle fixture;
    fixture.session = LauncherUninstallActivity::SessionIdentity{4242, "Mon Dec 14 07:00:00 2026"};
    const fs::path registryFile = fixture.support / "registry.txt";
    const fs::path receiptFile = ManagedCommandSession::receiptURL(fixture.bottle);
    auto services = fixture.services();
    // Takes the place of the fixture's in-memory registry, whose changes would end with the child
    // process.
    services.registryBackend = [&](const WineProcess&) -> std::unique_ptr<GraphicsExecutableRegistryBackend> {
        return std::make_unique<FileRegistry>(registryFile);
    };
    const CustomCommandRunner runner(fixture.fake.runtime(), services);
    // The version is captured by value because the returned closure outlives the parameter;
    // fixture and runner are locals of the test and outlive both.
    const auto runWith = [&](WindowsVersion version) { return [&, version] { runner.run(managedOn(fixture, version), {}, {}, {}).wait(); }; };
    // Besides reading the fingerprint, this brings receipt and registry to the state of a complete
    // run with that version, and the loop below uses it for that too.
    const auto fingerprintOf = [&](WindowsVersion version) {
        inChild(runWith(version), -1);
        return ManagedCommandSession::Receipt::decode(slurp(receiptFile)).fingerprint;
    };
    const std::string old = fingerprintOf(WindowsVersion::windows10);
    const std::string wanted = fingerprintOf(WindowsVersion::windows7);

    // Back to the old state before counting, so that the counted run makes the same change,
    // windows10 to windows7, as the runs that are killed.
    fingerprintOf(WindowsVersion::windows10);
    const int boundaries = static_cast<int>(inChild(runWith(WindowsVersion::windows7), -1).boundaries.size());
    // Also keeps the loop from passing without having killed anything.
    ASSERT_GE(boundaries, 7) << "checkpoints, the registry write of both routes and the receipt";
    for (int k = 0; k < boundaries; ++k) {
        fingerprintOf(WindowsVersion::windows10); // the old state, complete
        // A run that ended before reaching boundary k would prove nothing, so the kill itself is
        // checked.
        EXPECT_TRUE(inChild(runWith(WindowsVersion::windows7), k).killed()) << k;
        const std::string fingerprint = ManagedCommandSession::Receipt::decode(slurp(receiptFile)).fingerprint;
        EXPECT_TRUE(fingerprint == old || fingerprint == wanted) << k;
        // This run starts from whatever the killed one left, such as a registry already changed
        // under a receipt that is still old.
        EXPECT_EQ(fingerprintOf(WindowsVersion::windows7), wanted) << k;
        FileRegistry registry(registryFile);
        // Both programs are checked, so a kill between their two registry writes must have been
        // made good.
        EXPECT_TRUE(ManagedWindowsVersions::registryMatches({{"game launcher.exe", "win7"}, {"helper.exe", "win7"}}, registry))
            << k;
    }
    std::printf("managed run: %d kill points\n", boundaries);
}

TEST(ManagedSessionKillTests, AKilledSaveLeavesTheOldSettingsOrTheNew) {
    test::SettingsSaveWorkspace fixture;
    const auto& workspace = fixture.workspace;
    const auto& entry = fixture.entry;
    const auto& game = fixture.game;
    const auto& services = fixture.services;
    const auto& bottle = fixture.bottle;
    // The two differ only in the Windows version, which is enough for the comparisons to tell the
    // old settings from the new.
    CompatibilityUserOverride before, after;
    before.windowsVersion = WindowsVersion::windows10;
    after.windowsVersion = WindowsVersion::windows7;
    const auto save = [&](const CompatibilityUserOverride& o) {
        return [&, o] { ManagedGameSettings::save(o, game, entry, workspace, services); };
    };
    const int boundaries = static_cast<int>(inChild(save(after), -1).boundaries.size());
    // An exact count: a step added to the save or taken from it has to be reflected here.
    ASSERT_EQ(boundaries, 3);
    for (int k = 0; k < boundaries; ++k) {
        // Puts the old settings back, since the previous round ended with the new ones stored.
        inChild(save(before), -1);
        EXPECT_TRUE(inChild(save(after), k).killed());
        const auto stored = ManagedGameSettings::storedOverride(game, entry, bottle);
        EXPECT_TRUE(stored == before || stored == after) << k;
        // Repeats the save without a kill, over anything the interrupted one left behind.
        inChild(save(after), -1);
        EXPECT_EQ(ManagedGameSettings::storedOverride(game, entry, bottle), after) << k;
    }
    std::printf("settings save: %d kill points\n", boundaries);
}

} // namespace
} // namespace kw

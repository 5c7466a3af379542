// The engine choice against Debian's Wine: engines laid out from Debian's own files (the delivered
// modules are Debian's with bytes appended, which the loader ignores; the i386 rows are Debian's
// libwine:i386 modules where it is installed, stand-ins elsewhere), bottles copied from the shared
// prefix, and each binding proven by running `cmd /c echo` on it.

#include "Bottles/BottleManager.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "LauncherEngines/MainSteamThreadContextCoordinator.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace CR = ControllerRuntime;
namespace TC = LauncherThreadContextRuntime;
using Pins = std::map<std::string, std::string>;

// Source folder of the 64-bit modules. The scene only reads from it; everything it changes is a
// copy below its temporary root.
const fs::path debian = "/usr/lib/x86_64-linux-gnu/wine";

// Creates the missing parent folders first, then writes the bytes with the given mode. Files that
// Wine has to execute need 0755 passed in.
void place(const fs::path& to, const std::string& bytes, unsigned mode = 0644) {
    fs::create_directories(to.parent_path());
    writeFileAtomically(to, bytes, mode);
}

// A complete data root made from real Wine files: a managed engine, the component bundles already
// in place, and pins and manifests computed from the very bytes written. Tests build engine layers
// from it and run them, so a wrong pin shows as a refusal and a wrong layout as a missing echo.
struct WineScene {
    // Declared first because root, runtime and managed are initialised from it in turn, and
    // destroyed last so the tree outlives the other members.
    test::TempDir dir{"lengines-wine"};
    fs::path root = dir.path();
    fs::path runtime = root / "Runtime";
    fs::path managed = runtime / "HalvornRuntime-2.0";
    Pins runtimePins, notificationPins, filesystemPins;
    LauncherComponentBundles::Tables tables;
    LauncherFileSecurity::ComponentPins componentPins;
    TC::Manifest tc;
    CR::Manifest controller;
    std::unique_ptr<LauncherWorkspace> workspace;
    // The bottles handed out by prefixAt; the destructor stops the Wine server of each.
    std::vector<Bottle> started;

    static std::string debianFile(const std::string& path) { return readFile(debian / path); }

    WineScene() {
        // Supplies the two programs of the managed engine. Only their contents are copied, so the
        // engine does not depend on the wrappers folder's layout.
        const test::DebianWineRuntime wrappers(root / "wrappers");
        place(managed / "bin/wine", readFile(wrappers.root() / "bin/wine"), 0755);
        place(managed / "bin/wineserver", readFile(wrappers.root() / "bin/wineserver"), 0755);
        for (const char* file : {"x86_64-unix/ntdll.so", "x86_64-unix/winebus.so", "x86_64-windows/ntdll.dll",
                                 "x86_64-windows/advapi32.dll", "x86_64-windows/winebus.sys"})
            place(managed / "lib/wine" / file, debianFile(file));
        const fs::path debian32 = "/usr/lib/i386-linux-gnu/wine/i386-windows";
        const bool hasI386 = fs::exists(debian32 / "advapi32.dll") && fs::exists(debian32 / "ntdll.dll");
        const std::string stock32 = hasI386 ? readFile(debian32 / "advapi32.dll")
                                            : debianFile("x86_64-windows/advapi32.dll") + "i386";
        place(managed / "lib/wine/i386-windows/ntdll.dll",
              hasI386 ? readFile(debian32 / "ntdll.dll") : debianFile("x86_64-windows/ntdll.dll") + "i386");
        place(managed / "lib/wine/i386-windows/advapi32.dll", stock32);
        fs::create_directories(managed / "share/wine");
        // Hashes the file as it lies in the managed engine, so a path can be asked for only after
        // place() has written it.
        const auto digest = [&](const std::string& path) { return sha256::hexOfFile(managed / path); };
        runtimePins = {{"bin/wine", digest("bin/wine")},
                       {"bin/wineserver", digest("bin/wineserver")},
                       {"lib/wine/x86_64-unix/ntdll.so", digest("lib/wine/x86_64-unix/ntdll.so")}};

        // Delivered modules: Debian's, with a marker appended.
        const std::map<std::string, std::string> delivered = {
            {"wineserver", readFile(managed / "bin/wineserver") + "# notification\n"},
            {"advapi32.dll", debianFile("x86_64-windows/advapi32.dll") + "notification"},
            {"i386-windows/advapi32.dll", stock32 + "filesystem"},
            {"x86_64-windows/advapi32.dll", debianFile("x86_64-windows/advapi32.dll") + "filesystem"},
            {"x86_64-unix/ntdll.so", debianFile("x86_64-unix/ntdll.so") + "thread-context"},
            {CR::winebusPath, debianFile("x86_64-unix/winebus.so") + "controller"},
            {CR::sdlPath, readFile("/usr/lib/wine/wineserver64")}};
        // Size and digest come from the same bytes that are placed below, so table and bundle
        // cannot drift apart. The first argument is the path at the delivery origin, the second
        // the name inside the bundle folder; at() throws for a name with no contents.
        const auto payload = [&](const std::string& path, const std::string& name, bool executable) {
            return LauncherComponentDelivery::Payload{path, name, static_cast<int64_t>(delivered.at(name).size()),
                                                      sha256::hex(delivered.at(name)), executable};
        };
        tables.notifications = {payload("n/wineserver", "wineserver", true), payload("n/advapi32.dll", "advapi32.dll", false)};
        tables.filesystem = {payload("f/i386", "i386-windows/advapi32.dll", false),
                             payload("f/x86_64", "x86_64-windows/advapi32.dll", false)};
        tables.threadContext = {payload("t/ntdll.so", "x86_64-unix/ntdll.so", true)};
        // Each bundle is written where a finished delivery would have left it, so no download is
        // needed and the loopback origin is never relied on to answer.
        for (const auto& [folder, table] : std::vector<std::pair<std::string, std::vector<LauncherComponentDelivery::Payload>>>{
                 {"LauncherNotifications-2", tables.notifications},
                 {"LauncherFilesystem-1", tables.filesystem},
                 {"LauncherThreadContext-1", tables.threadContext}})
            for (const auto& p : table) place(runtime / folder / p.name, delivered.at(p.name), p.executable ? 0755 : 0644);
        for (const char* path : {CR::winebusPath, CR::sdlPath}) place(runtime / "Controller-1" / path, delivered.at(path), 0755);

        // The notification engine is the base with two files replaced, so its pins start as the
        // base's three. The wineserver row is overwritten and advapi32.dll is added, which makes
        // four.
        notificationPins = runtimePins;
        notificationPins["bin/wineserver"] = sha256::hex(delivered.at("wineserver"));
        notificationPins["lib/wine/x86_64-windows/advapi32.dll"] = sha256::hex(delivered.at("advapi32.dll"));
        // These pins list only the two replaced modules; the pins of the engine underneath are
        // kept separately.
        filesystemPins = {{"lib/wine/i386-windows/advapi32.dll", sha256::hex(delivered.at("i386-windows/advapi32.dll"))},
                          {"lib/wine/x86_64-windows/advapi32.dll", sha256::hex(delivered.at("x86_64-windows/advapi32.dll"))}};
        // What a prefix of this Wine holds in system32, and the i386 stand-in in syswow64.
        const std::string prefix64 = readFile(test::WinePrefix::shared().prefix / "drive_c/windows/system32/advapi32.dll");
        // First the two delivered digests, then the sets of modules that may be replaced. The
        // 64-bit set has two entries because the file in a prefix need not be byte-identical to
        // the one in Wine's library folder.
        componentPins = {filesystemPins["lib/wine/i386-windows/advapi32.dll"],
                         filesystemPins["lib/wine/x86_64-windows/advapi32.dll"],
                         {sha256::hex(stock32)},
                         {sha256::hex(prefix64), sha256::hex(debianFile("x86_64-windows/advapi32.dll"))}};
        // Digests of the managed engine's own modules, which the thread-context manifest needs
        // besides the runtime pins.
        Pins own;
        for (const char* path : {"lib/wine/x86_64-windows/ntdll.dll", "lib/wine/i386-windows/ntdll.dll",
                                 "lib/wine/x86_64-windows/advapi32.dll", "lib/wine/i386-windows/advapi32.dll"})
            own[path] = digest(path);
        // Must come before the controller manifest, which takes this one as an argument.
        tc = TC::makeManifest(runtimePins, own, notificationPins, filesystemPins,
                              sha256::hex(delivered.at("x86_64-unix/ntdll.so")),
                              static_cast<int64_t>(delivered.at("x86_64-unix/ntdll.so").size()));
        const std::string& bus = delivered.at(CR::winebusPath);
        const std::string& sdl = delivered.at(CR::sdlPath);
        // Besides the delivered sizes and digests, the manifest gets the digest of the winebus.so
        // that the controller layer replaces.
        controller = CR::makeManifest(static_cast<int64_t>(bus.size()), sha256::hex(bus), static_cast<int64_t>(sdl.size()),
                                      sha256::hex(sdl), {{CR::winebusPath, digest("lib/wine/x86_64-unix/winebus.so")}}, tc);
        // No copy services are given, so this workspace does not choose engines by itself. The
        // tests build LauncherEngineCopies and the choice around it.
        workspace = std::make_unique<LauncherWorkspace>(
            LauncherWorkspace::Configuration{root, runtimePins, notificationPins, filesystemPins, nullptr, {}});
        workspace->initialize();
    }
    // The servers are stopped in the destructor's body, which runs before the members are
    // destroyed, so each prefix still exists at that moment and no process is left using a deleted
    // folder.
    ~WineScene() {
        for (const auto& bottle : started) test::WinePrefix::killServer(bottle.prefix);
    }

    // Returns a fresh configuration with the scene's own tables and pins; the compiled ones would
    // not match modules with appended bytes.
    LauncherEngineCopies::Configuration copyConfiguration() const {
        LauncherEngineCopies::Configuration c;
        c.delivery.origin = "https://127.0.0.1:9/engine/components/";
        c.bundles = tables;
        c.componentPins = componentPins;
        return c;
    }

    // A bottle copied from the shared prefix, with the engine's i386 module in syswow64 (a prefix
    // made without a 32-bit half has none there).
    Bottle prefixAt(const fs::path& folder, const std::string& name) {
        Bottle bottle = test::WinePrefix::makePrivate(folder, name);
        // Registered at once, so the server is also stopped if one of the file steps below throws.
        started.push_back(bottle);
        const fs::path wow = bottle.prefix / "drive_c/windows/syswow64/advapi32.dll";
        fs::create_directories(wow.parent_path());
        // Replaces a module that is already there as well. The file then has the digest of
        // stock32, which componentPins lists as recognised, so the filesystem layer may swap it.
        writeFileAtomically(wow, readFile(managed / "lib/wine/i386-windows/advapi32.dll"));
        return bottle;
    }

    // Starts the engine's own wine binary on the bottle and returns what it printed. The exit code
    // is not looked at: callers search the output for the marker, which is there only if cmd
    // really ran. The call gets up to 120 seconds.
    std::string echo(const WineRuntime& engine, const Bottle& bottle) const {
        auto environment = test::WinePrefix::environment(bottle.prefix);
        const auto result = ShellRunner::run(engine.wineBinary, {"cmd", "/c", "echo", "halvorn-engine"},
                                             {.environment = environment, .timeoutSeconds = 120});
        return result.output;
    }
};

// Only the demand is fixed. The idle check, the graphics preflight and the attestation are the
// standard ones and work on the real bottle.
LauncherEngineChoiceServices services(ManagedRendererDemand demand) {
    return LauncherEngineChoiceServices::standard([demand](const LaunchPlan*) { return demand; });
}

// Walks one bottle up through the layers: base, "-fs1", "-fs1-tc1" and "-fs1-tc1-controller1".
// After each rebind a command is run with the returned engine, so every layer has to load in Wine
// and not merely pass its pins.
TEST(LauncherEngineChoiceWine, ABattleNetBottleRunsOnEachLayerItIsBound) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    WineScene scene;
    LauncherEntry entry = scene.workspace->add(LauncherKind::battlenet);
    // The prefix is made at the path the workspace gives for this entry, so the choice and the
    // test work on the same bottle.
    const Bottle bottle = scene.prefixAt(scene.workspace->bottle(entry).prefix, scene.workspace->bottle(entry).name);
    const LauncherEngineCopies copies(*scene.workspace, scene.copyConfiguration());
    copies.prepareInstalledRuntime({});
    // Installed on the base engine, the filesystem component not delivered yet: it stays there.
    BottleManager(WineRuntime{}).bindRuntime(scene.workspace->verifiedRuntime(copies.runtimeRoot(), scene.runtimePins), bottle);
    std::error_code ec;
    // With the bundle moved out of Runtime the filesystem component counts as not delivered, and
    // the loopback origin cannot supply it.
    fs::rename(scene.runtime / "LauncherFilesystem-1", scene.root / "held-back", ec);
    // Family and choice are rebuilt for each run, so one run can go without a controller manifest
    // and a later one with it. The operation lock is held for the length of the choice only, not
    // while the echo runs.
    const auto run = [&](const LauncherEntry& e, std::optional<CR::Manifest> controller) {
        const LauncherEngineFamily family(copies, CR::Manifests{controller, scene.tc});
        const LauncherEngineChoice choice(family, services(ManagedRendererDemand::unchanged));
        return scene.workspace->withMutation(
            [&](const WorkspaceLock& lock) { return choice.prepareRuntime(lock, e, nullptr, {}, {}); });
    };
    // A copy, so `entry` keeps its own graphics stack for the two later runs that expect the
    // thread-context layer.
    LauncherEntry plain = entry;
    plain.graphics = GraphicsStack::softwareCEF; // no thread-context layer for this run
    WineRuntime engine = run(plain, std::nullopt);
    // The component cannot be had, so the bottle stays on its verified base engine instead of
    // failing.
    EXPECT_EQ(engine.binDirectory.parent_path().filename(), "LauncherRuntime-11-cp28");
    EXPECT_NE(scene.echo(engine, bottle).find("halvorn-engine"), std::string::npos);

    // Once the bundle is back, the same call on the same record moves the bottle to "-fs1".
    fs::rename(scene.root / "held-back", scene.runtime / "LauncherFilesystem-1");
    engine = run(plain, std::nullopt);
    EXPECT_EQ(engine.binDirectory.parent_path().filename(), "LauncherRuntime-11-cp28-fs1");
    // The module in the prefix was swapped along with the binding and now has the delivered 64-bit
    // digest.
    EXPECT_EQ(sha256::hexOfFile(bottle.prefix / "drive_c/windows/system32/advapi32.dll"), scene.componentPins.x86_64SHA256);
    EXPECT_NE(scene.echo(engine, bottle).find("halvorn-engine"), std::string::npos);

    // The entry's own graphics stack does want the thread-context layer. It is built on the "-fs1"
    // engine already bound, so the name grows to "-fs1-tc1".
    engine = run(entry, std::nullopt);
    EXPECT_EQ(engine.binDirectory.parent_path().filename(), "LauncherRuntime-11-cp28-fs1-tc1");
    EXPECT_NE(scene.echo(engine, bottle).find("halvorn-engine"), std::string::npos);

    // Only the controller manifest is new in this run, so only "-controller1" is added at the end.
    engine = run(entry, scene.controller);
    EXPECT_EQ(engine.binDirectory.parent_path().filename(), "LauncherRuntime-11-cp28-fs1-tc1-controller1");
    EXPECT_NE(scene.echo(engine, bottle).find("halvorn-engine"), std::string::npos);
}

// The main bottle is bound to the managed engine itself, not to a launcher copy. The coordinator
// must make a copy beside that engine for the thread-context layer and later find the way back to
// the source.
TEST(LauncherEngineChoiceWine, TheMainBottleSwitchesToItsThreadContextCopyAndBack) {
    if (!test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    WineScene scene;
    const Bottle bottle = scene.prefixAt(scene.root / "Bottles/main", "main");
    const WineRuntime source{WineRuntime::Kind::wine, scene.managed / "bin", scene.managed / "bin/wine"};
    // The coordinator starts from a recorded engine, so the managed one is bound first.
    BottleManager(WineRuntime{}).bindRuntime(source, bottle);
    // A plan with one game role. Its graphics stack does not steer the test, as the demand passed
    // to services() decides which engine is asked for.
    LaunchPlan plan;
    plan.title = "Game";
    LaunchRolePlan role;
    role.role = LaunchRole::game;
    role.graphicsStack = GraphicsStack::dxmt;
    plan.roles = {role};
    // Builds a client for each switch, since the demand is fixed in the services the client is
    // made with. `from` is the engine the bottle is on at that time.
    const auto coordinate = [&](const WineRuntime& from, ManagedRendererDemand demand) {
        const auto client = MainSteamThreadContextCoordinator::standardClient(
            scene.root, scene.copyConfiguration(), CR::Manifests{std::nullopt, scene.tc}, services(demand), bottle,
            &plan, {}, {});
        return client.prepare(from, bottle, &plan, {}, {});
    };
    // The copy is named after its source with "-tc1" added: "HalvornRuntime-2.0" becomes
    // "HalvornRuntime-2.0-tc1", and the source stays available for the way back.
    const WineRuntime tc1 = coordinate(source, ManagedRendererDemand::threadContext);
    EXPECT_EQ(tc1.binDirectory.parent_path().filename(), "HalvornRuntime-2.0-tc1");
    // The new engine must also be on record, or the next start would go back to the old one.
    EXPECT_EQ(BottleManager(WineRuntime{}).recordedRuntime(bottle)->wineBinary, tc1.wineBinary);
    EXPECT_NE(scene.echo(tc1, bottle).find("halvorn-engine"), std::string::npos);
    // Starts from the copy and asks for the original engine, so the result must be the very binary
    // the test began with.
    const WineRuntime back = coordinate(tc1, ManagedRendererDemand::original);
    EXPECT_EQ(back.wineBinary, source.wineBinary);
    EXPECT_NE(scene.echo(back, bottle).find("halvorn-engine"), std::string::npos);
}

} // namespace
} // namespace kw

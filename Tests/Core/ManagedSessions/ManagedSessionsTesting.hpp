// Fixtures the managed-session tests share: a support root with one bottle bound to a fake
// runtime, the bottle holding the activation fixture's system folders and a game program.
#pragma once

#include "Bottles/BottleMetadata.hpp"
#include "ManagedSessions/CustomCommandRunner.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempDir.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/GraphicsActivationFixtures.hpp"
#include "Support/InMemoryRegistryBackend.hpp"
#include "Support/TempSupportRoot.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kw::test {

// The members build on one another in declaration order: the bottle's path needs the support root
// and the game's path needs the bottle. The closures from services() hold a pointer to this
// object, so it must stay in place and outlive every runner made from it.
struct RunnerBottle {
    TempSupportRoot support{"custom-command"};
    FakeWineRuntime fake;
    Bottle bottle{"main", support / "Bottles/main"};
    std::filesystem::path game = bottle.prefix / "drive_c/Games/Game Launcher.exe";
    // Shared by every registry backend the runner asks for.
    std::shared_ptr<InMemoryRegistryBackend> registry = std::make_shared<InMemoryRegistryBackend>();
    // What the wineSession service answers, read at each call, so a test can change it after the
    // runner is made; empty means no session.
    std::optional<LauncherUninstallActivity::SessionIdentity> session;
    bool busy = false;
    // Seconds on a pretend clock that moves only when the runner sleeps or a test sets it.
    double clock = 0;
    int sessionLookups = 0;

    RunnerBottle() {
        {
            // The activation fixture is needed only for the prefix it builds. The prefix is moved
            // to the bottle's own path before the block ends and the fixture is destroyed. The
            // parent folder has to exist first, as rename does not make it.
            ActivationFixture activation(support / "fixture", false);
            std::filesystem::create_directories(bottle.prefix.parent_path());
            std::filesystem::rename(activation.bottle.prefix, bottle.prefix);
        }
        bind(fake.runtime().wineBinary.string());
        // The engine's loader routes DXMT per executable.
        fake.setNtdll("HALVORN_DXMT_DLL_PATH HALVORN_DXMT_EXES");
        std::filesystem::create_directories(game.parent_path());
        // MZ is the signature that Windows programs begin with; the file holds nothing more. The
        // unnamed stream closes at the end of the statement, so the bytes are on disk when the
        // constructor returns.
        std::ofstream(game) << "MZ";
    }

    // Truncates and rewrites the metadata, so a test can call it again to bind the bottle to
    // another Wine binary.
    void bind(const std::string& wine) const {
        BottleMetadata metadata;
        metadata.runtimeBin = wine;
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(bottle.metadataURL(), std::ios::trunc) << metadata.encode();
    }

    CustomCommandRunner::Services services() {
        return {.registryBackend =
                    [this](const WineProcess&) -> std::unique_ptr<GraphicsExecutableRegistryBackend> {
                        // The runner wants a backend it owns, while the tests want one registry
                        // that outlasts each backend. This adapter is owned by the runner and
                        // forwards every call to the shared registry, so destroying it loses no
                        // values.
                        struct Shared : GraphicsExecutableRegistryBackend {
                            std::shared_ptr<InMemoryRegistryBackend> r;
                            bool keyExists(const std::string& k) override { return r->keyExists(k); }
                            void exportKey(const std::string& k, const std::filesystem::path& f) override { r->exportKey(k, f); }
                            void importRegistry(const std::filesystem::path& f) override { r->importRegistry(f); }
                            void deleteKey(const std::string& k) override { r->deleteKey(k); }
                            void removeString(const std::string& n, const std::string& k) override { r->removeString(n, k); }
                            void setString(const std::string& d, const std::string& n, const std::string& k) override {
                                r->setString(d, n, k);
                            }
                            RegistryStringValues stringValues(const std::string& k) override { return r->stringValues(k); }
                            // Forwarded as well, so that the in-memory registry's own applyRoutes
                            // runs and not the base class's.
                            void applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) override { r->applyRoutes(routes); }
                        };
                        auto shared = std::make_unique<Shared>();
                        shared->r = registry;
                        return shared;
                    },
                .isBottleActive = [this](const Bottle&) { return busy; },
                .wineSession =
                    [this](const Bottle&, const WineRuntime&) {
                        // Counted even when there is no session to return, so a test can tell how
                        // often the runner asked.
                        ++sessionLookups;
                        return session;
                    },
                .now = [this] { return clock; },
                .sleep = [this](double seconds) { clock += seconds; }};
    }

    // Each call makes a new runner, but all of them share this fixture's registry, session, clock
    // and counters.
    CustomCommandRunner runner() { return CustomCommandRunner(fake.runtime(), services()); }

    CustomCommandSpec command(GraphicsStack stack = GraphicsStack::wineD3D) const {
        return CustomCommandSpec("main", game, {"--run-ms", "10"}, {{"GAME_OPTION", "1"}}, stack,
                                 MoltenVKSelection::automatic(), false);
    }
};

// The description of what `call` throws, or "(no error)".
inline std::string thrown(const std::function<void()>& call) {
    // Only exceptions derived from std::exception are turned into text; others pass through to the
    // caller. The text is copied into the result before the exception is gone.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// A launcher workspace with one environment on a fake engine and one game, for settings saves.
struct SettingsSaveEngine final : LauncherEngineServices {
    // Both calls below return this one runtime, whichever workspace or bottle is asked about.
    // SettingsSaveWorkspace fills it in.
    WineRuntime runtime;
    WineRuntime prepareRuntime(const LauncherWorkspace&, const WorkspaceLock&, const LauncherEntry&, const LaunchPlan*,
                               const CancellationCheck&, const LauncherProgress&) const override {
        return runtime;
    }
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle&) const override { return runtime; }
};

// Scanning reports just the one game without looking at the disk, and both ways of launching
// return no process, so a settings save can run without starting anything.
struct SettingsSaveScans : ManagedGameWorkspaceOperations {
    LauncherGame game;
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace&, const LauncherEntry&) override {
        return LauncherGameDiscoverySnapshot({game}, {});
    }
    std::optional<RunningProcess> launchGame(const LauncherWorkspace&, const std::string&, const std::string&,
                                             const CancellationCheck&, const LauncherProgress&) override {
        return std::nullopt;
    }
    std::optional<RunningProcess> restartAndLaunchGame(const LauncherWorkspace&, const std::string&,
                                                       const std::string&, const CancellationCheck&,
                                                       const LauncherProgress&) override {
        return std::nullopt;
    }
};

// The engine is declared before the workspace, which is given a shared pointer to it. The services
// hold a plain pointer to the scans member, so a copied or moved fixture would still point into
// the first one.
struct SettingsSaveWorkspace {
    TempDir dir{"settings-save"};
    FakeWineRuntime fake;
    std::shared_ptr<SettingsSaveEngine> engine = std::make_shared<SettingsSaveEngine>();
    LauncherWorkspace workspace{{dir.path(), {}, {}, std::nullopt, engine, {}}};
    LauncherEntry entry;
    LauncherGame game{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "Stand In", "Games/Game.exe", false};
    SettingsSaveScans scans;
    ManagedGameSettingsServices services;
    Bottle bottle;

    SettingsSaveWorkspace() {
        // Set before the entry is added, so that any use of the engine from there on gets the fake
        // runtime; the workspace sees the change through the shared pointer.
        engine->runtime = fake.runtime();
        entry = workspace.add(LauncherKind::gog);
        scans.game = game;
        services.operations = &scans;
        bottle = workspace.bottle(entry);
        // Only the folder of the game's path is made; Game.exe itself is not written.
        std::filesystem::create_directories(bottle.prefix / "drive_c/Games");
    }
};

} // namespace kw::test

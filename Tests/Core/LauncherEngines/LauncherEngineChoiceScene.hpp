// The launch-time engine choice on fixture trees, shared by its unit and net tests.
#pragma once

#include "Foundation/AtomicFile.hpp"
#include "LauncherEngines/LauncherEngineChoice.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <sys/stat.h>

namespace kw::test {

namespace CR = ControllerRuntime;
namespace fs = std::filesystem;
using Demand = ManagedRendererDemand;

// A plan whose presence is all that matters here (the demand is injected).
inline const LaunchPlan* const aPlan = reinterpret_cast<const LaunchPlan*>(&aPlan);

// A data root with the managed engine and its base copy, the bundles published or not, a fake
// activator that records what it was asked, a toggled idle check and an injected demand.
struct ChoiceScene {
    // Declaration order matters: copies is built from this fixture and family from copies, so
    // destruction runs the other way, family first and the fixture last.
    LauncherEngineFixture fixture;
    bool withController = true;
    std::optional<LauncherEngineCopies> copies;
    std::optional<LauncherEngineFamily> family;
    bool active = false;
    Demand demand = Demand::unchanged;
    std::vector<std::string> activator;
    std::function<void()> preflightFailure;
    std::vector<std::string> lines;

    // The managed engine has to exist before prepareInstalledRuntime clones it into the base copy,
    // and copies has to exist before family is built on it. The origin is a loopback address where
    // the tests expect no service, so without bundles or an injected transport a delivery fails.
    explicit ChoiceScene(bool bundles = true, bool controller = true,
                         const std::string& origin = "https://127.0.0.1:9/engine/components/",
                         DownloadTransport transport = {})
        : withController(controller) {
        fixture.writeManagedEngine();
        copies.emplace(fixture.copies(origin, std::move(transport)));
        copies->prepareInstalledRuntime({});
        if (bundles) {
            for (const char* folder : {LauncherComponentBundles::notificationsFolder,
                                       LauncherComponentBundles::filesystemFolder,
                                       LauncherComponentBundles::threadContextFolder})
                fixture.publishBundle(folder);
            auto delivered = LauncherEngineFixture::delivered();
            for (const char* path : {CR::winebusPath, CR::sdlPath})
                fixture.dir().write(fs::path("Runtime/Controller-1") / path, delivered[path]);
            // The mode is set explicitly after the write, so both controller files are executable
            // whatever mode the write gave them.
            for (const char* path : {CR::winebusPath, CR::sdlPath})
                ::chmod((fixture.root() / "Runtime/Controller-1" / path).c_str(), 0755);
        }
        // An empty controller manifest takes the controller layer out of the choice: the same
        // first start ends at "-tc1" instead of "-tc1-controller1".
        family.emplace(*copies, CR::Manifests{controller ? std::optional(fixture.controllerManifest()) : std::nullopt,
                                              fixture.threadContextManifest()});
    }

    // Builds a new choice from the scene's current state. The lambdas hold `this` and read active,
    // demand and preflightFailure when they are called, so a test may change those fields between
    // calls, but the scene must stay in place and outlive the choice.
    LauncherEngineChoice choice() {
        LauncherEngineChoiceServices services;
        services.isActive = [this](const Bottle&) { return active; };
        services.demand = [this](const LaunchPlan*) { return demand; };
        services.graphicsPreflight = [this](const LauncherEntry&, const Bottle& bottle, const WineRuntime& runtime,
                                            const GraphicsStackActivator::BindingCheck& check) {
            // The binding check runs before anything is recorded, so a check that throws leaves no
            // entry in activator.
            check(bottle);
            activator.push_back("preflight " + runtime.binDirectory.parent_path().filename().string());
            // Called after the entry is recorded: a preflight that is made to fail still shows up
            // in activator.
            if (preflightFailure) preflightFailure();
        };
        services.attestBaseline = [this](const Bottle& bottle, const WineRuntime& runtime, const std::string& version,
                                         const GraphicsStackActivator::BindingCheck& check) {
            check(bottle);
            activator.push_back("attest " + runtime.binDirectory.parent_path().filename().string() + " " + version);
        };
        return LauncherEngineChoice(*family, services);
    }

    // A record of the kind with an initialised bottle holding Wine's own modules, bound to
    // `folder` (none: not bound yet).
    LauncherEntry record(LauncherKind kind, GraphicsStack graphics, const std::optional<std::string>& folder) {
        LauncherEntry entry = fixture.workspace().add(kind);
        entry.graphics = graphics; // kept in memory: a stored record only holds the stacks a launcher may use
        const Bottle bottle = fixture.workspace().bottle(entry);
        // The fixture's writer takes paths below its root, so the absolute prefix is made relative
        // first.
        const auto rel = fs::relative(bottle.prefix, fixture.root());
        fixture.dir().write(rel / "drive_c/windows/system32/advapi32.dll", LauncherEngineFixture::stockAdvapi64());
        fixture.dir().write(rel / "drive_c/windows/syswow64/advapi32.dll", LauncherEngineFixture::stockAdvapi32());
        fixture.dir().write(rel / "system.reg", "WINE REGISTRY Version 2\n");
        // A bottle can only be bound to an engine that is on disk. The base copy comes from the
        // constructor; "LauncherRuntime-11-cp28-tc1" is built here from that copy and the
        // published thread-context bundle, so such a record needs a scene with bundles.
        if (folder && folder->ends_with("-tc1")) {
            const auto manifest = fixture.threadContextManifest();
            const fs::path runtime = fixture.root() / "Runtime";
            LauncherThreadContextRuntime::prepare(runtime / "LauncherRuntime-11-cp28", runtime / "LauncherThreadContext-1",
                                                  runtime / *folder, LauncherThreadContextRuntime::Variant::base, manifest,
                                                  std::nullopt, {}, {}, {}, manifest);
        }
        if (folder) bind(bottle, *folder);
        return entry;
    }
    // Writes the settings file directly, without the code under test. The path goes into the JSON
    // unescaped, so the fixture root must hold no quotes or backslashes.
    void bind(const Bottle& bottle, const std::string& folder) {
        writeFileAtomically(bottle.metadataURL(), R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" +
                                                      (fixture.root() / "Runtime" / folder / "bin/wine").string() + "\"}");
    }
    // Reads the binding back through the family, so it shows what was stored rather than what
    // run() returned. The engine folder is the parent of its bin directory.
    std::string boundFolder(const LauncherEntry& entry) {
        return family->boundRuntime(fixture.workspace().bottle(entry)).binDirectory.parent_path().filename().string();
    }
    // Takes the operation lock, as prepareRuntime wants proof of it, and turns the outcome into
    // one string: the engine's folder name, or "error: " and the exception's text. Progress lines
    // add up over several runs.
    std::string run(const LauncherEntry& entry, const LaunchPlan* plan = nullptr) {
        try {
            const auto chooser = choice();
            const WineRuntime engine = fixture.workspace().withMutation([&](const WorkspaceLock& lock) {
                return chooser.prepareRuntime(lock, entry, plan, {},
                                              [this](const std::string& l) { lines.push_back(l); });
            });
            return engine.binDirectory.parent_path().filename().string();
        } catch (const std::exception& error) {
            return std::string("error: ") + error.what();
        }
    }
};


} // namespace kw::test

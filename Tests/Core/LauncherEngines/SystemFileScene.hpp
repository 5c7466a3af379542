#pragma once

// A launcher bottle with stock advapi32.dll modules bound to an old engine, and a filesystem
// engine whose modules replace them: the scene of the system-file replacement sweeps.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kw::test {

struct SystemFileScene {
    using Tree = std::map<std::string, std::string>;

    TempDir dir{"lfs-scene"};
    Bottle bottle{"launcher", dir / "bottle"};
    WineRuntime oldEngine{WineRuntime::Kind::wine, dir / "old/bin", dir / "old/bin/wine"};
    WineRuntime engine{WineRuntime::Kind::wine, dir / "fs1/bin", dir / "fs1/bin/wine"};
    LauncherEngineFixture fixture;
    std::vector<LauncherFileSecurity::Component> components = LauncherFileSecurity::components(fixture.componentPins());

    static std::string metadata(const WineRuntime& runtime) {
        return R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" + runtime.wineBinary.string() + "\"}";
    }
    bool bound = true; // whether the bottle had a binding before the replacement

    SystemFileScene() { lay(); }
    // The bottle and the engine as before any replacement (again, after an earlier run).
    void lay() const {
        std::filesystem::remove_all(dir / "bottle");
        std::filesystem::remove_all(dir / "fs1");
        dir.write("bottle/drive_c/windows/system32/advapi32.dll", LauncherEngineFixture::stockAdvapi64());
        dir.write("bottle/drive_c/windows/syswow64/advapi32.dll", LauncherEngineFixture::stockAdvapi32());
        dir.write("bottle/system.reg", "WINE REGISTRY Version 2\n");
        if (bound) dir.write("bottle/kestrelwick.json", metadata(oldEngine));
        auto delivered = LauncherEngineFixture::delivered();
        dir.write("fs1/bin/wine", "wine");
        dir.write("fs1/lib/wine/i386-windows/advapi32.dll", delivered["i386-windows/advapi32.dll"]);
        dir.write("fs1/lib/wine/x86_64-windows/advapi32.dll", delivered["x86_64-windows/advapi32.dll"]);
    }
    // The replacement and, as its commit, the binding to the filesystem engine.
    void transaction() const {
        LauncherFileSecurity::prepare(bottle, engine, components, [] { return false; }, {}, {}, [this] {
            StepBoundary::reach("test.commit.write");
            writeFileAtomically(bottle.metadataURL(), metadata(engine));
        });
    }
    void recover() const {
        LauncherFileSecurity::recoverPending(bottle, {oldEngine, engine}, components, [] { return false; }, {});
    }
    // The bottle's files without the recovery checkpoint, with this scene's own folder written as
    // "<dir>" so that scenes compare.
    Tree state() const {
        Tree tree = treeSnapshot(bottle.prefix);
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.starts_with(".halvorn-compatibility") ? tree.erase(it) : std::next(it);
        for (auto& [path, entry] : tree)
            for (size_t at; (at = entry.find(dir.path().string())) != std::string::npos;)
                entry.replace(at, dir.path().string().size(), "<dir>");
        return tree;
    }
};

} // namespace kw::test

#pragma once

// The DXMT graphics component for tests that start a program on it: the component installed in
// the current support root as the store expects it, an isolated build folder of the kind the Epic
// diagnostics may name instead, and Wine runtimes whose loader claims DXMT's per-executable
// routing, so that a DXMT start gets as far as Wine.

#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kw::test {

class FakeWineRuntime;

// The pinned DXMT component, installed by the constructor in the current support root (small
// made-up modules under the pinned version, and their receipt), so the real store reports it
// installed and a session plan resolves against it.
class DXMTComponentFixture {
public:
    DXMTComponentFixture();

    const VerifiedGraphicsComponentPayload& payload() const { return payload_; }
    // <payload>/v<version> with links resolved: the module root a DXMT route hands to Wine.
    std::filesystem::path moduleRoot() const;
    // <payload>/v<version>/x86_64-unix: the loader's library folder.
    std::filesystem::path unixLibraries() const;
    // What a bottle prepared for DXMT holds: prefix-relative path -> the payload's bytes.
    std::map<std::string, std::string> winemetalPlacements() const;

private:
    VerifiedGraphicsComponentPayload payload_;
};

// The files an isolated DXMT build must hold, relative to its folder.
const std::vector<std::string>& isolatedDXMTBuildFiles();
// Writes an isolated DXMT build at `folder` without the files named in `missing`; returns `folder`.
std::filesystem::path writeIsolatedDXMTBuild(const std::filesystem::path& folder,
                                             const std::set<std::string>& missing = {});

// Makes the fake runtime's loader claim DXMT routing.
void giveDXMTLoader(const FakeWineRuntime& runtime);

// Debian's Wine in the product's layout (see DebianWineRuntime) at `root`, except that the loader
// the capability probe reads claims DXMT routing. Debian's Wine has no such loader: it hands the
// route's variables to the programs it starts, which is what a test of the environment needs.
WineRuntime debianWineWithDXMTLoader(const std::filesystem::path& root);

} // namespace kw::test

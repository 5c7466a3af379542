#pragma once

#include "Values/Bottle.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kw::test {

// Fixture bottles and component payloads for graphics activation tests. Payload files are
// arbitrary bytes; their receipts carry the pinned version and provenance of the real
// manifest, so they pass the pinned-release check while staying small.
struct ActivationFixture {
    // A bottle at <root>/bottle: drive_c/windows/system32 holding copies of Debian Wine's own
    // d3d8/9/10core/11/12 and dxgi (synthesised when Wine is absent), syswow64 holding
    // synthesised 32-bit stand-ins; d3d12core.dll and winemetal.dll are absent in both.
    // `wineOriginals` false synthesises every original (small and quick, for tests that build
    // many bottles).
    explicit ActivationFixture(const std::filesystem::path& root, bool wineOriginals = true);

    Bottle bottle;
    std::filesystem::path root;

    // The four payloads, built under <root>/payloads/<id> on first use. `variant` changes the
    // bytes (a "new release" of the same pinned version).
    VerifiedGraphicsComponentPayload payload(GraphicsComponentID id, const std::string& variant = "") const;
    std::optional<VerifiedGraphicsComponentPayload> dxmt() const { return payload(GraphicsComponentID::dxmt); }
    std::optional<VerifiedGraphicsComponentPayload> dxvk() const { return payload(GraphicsComponentID::dxvk); }
    std::optional<VerifiedGraphicsComponentPayload> dxvkMacOS() const {
        return payload(GraphicsComponentID::dxvkMacOS);
    }
    std::optional<VerifiedGraphicsComponentPayload> vkd3dProton() const {
        return payload(GraphicsComponentID::vkd3dProton);
    }

    // Every file below drive_c/windows/system32, drive_c/windows/syswow64 and .halvorn/graphics
    // (relative path to "<size> bytes, sha256 <digest>"), links recorded as "-> target". The whole
    // graphics state of the bottle, for byte-for-byte comparisons that print readably.
    std::map<std::string, std::string> snapshot() const;
    // Only the system folders' files and the two records activation.json and baseline.json.
    std::map<std::string, std::string> liveState() const;

    std::string read(const std::string& relative) const;
    void write(const std::string& relative, const std::string& bytes) const;
};

// The idle test of a bottle nobody uses.
inline bool alwaysIdle(const Bottle&) { return true; }

// The bytes Debian's Wine ships for an x86-64 module, or none.
std::optional<std::string> debianWineModule(const std::string& module);

} // namespace kw::test

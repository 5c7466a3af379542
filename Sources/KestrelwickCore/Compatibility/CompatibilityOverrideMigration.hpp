#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Platform/UserDefaults.hpp"

#include <cstdint>
#include <map>
#include <optional>

namespace kw {

// Two one-shot corrections of stale stored overrides, each allowed only while the catalog's
// profile for its game has one exact expected form. Pure functions of their arguments: they
// touch neither the user defaults nor the disk, never add an override and change only their own
// game's entry. The caller sets the marker when a result says so; a declined migration sets no
// marker and is evaluated again at the next start.
namespace CompatibilityOverrideMigration {

inline constexpr std::int64_t mecchaAppID = 4704690;
inline constexpr std::int64_t marvelRivalsAppID = 2767030;
inline constexpr BoolPreferenceKey mecchaDXMTShippingMarker{"migration.compatibility.meccha-4704690-dxmt-shipping-v2"};
inline constexpr BoolPreferenceKey marvelRivalsD3D12Marker{
    "migration.compatibility.marvel-rivals-2767030-d3d12-d3dmetal-v1"};

using Overrides = std::map<std::int64_t, CompatibilityUserOverride>;

struct Result {
    Overrides overrides;
    bool shouldSetMarker = false;
    bool removedStaleOverride = false;

    bool operator==(const Result&) const = default;
};

struct GraphicsPairCorrectionResult {
    Overrides overrides;
    bool shouldSetMarker = false;
    bool correctedStaleOverride = false;

    bool operator==(const GraphicsPairCorrectionResult&) const = default;
};

// The override an earlier release stored for the first game before its DXMT profile shipped:
// "d3d11" on "d3dmetal-user", ray tracing "disabled", automatic MoltenVK, nothing else set.
CompatibilityUserOverride staleMecchaOverride();

// Removes the one known stale override of the first game (D3D11 on D3DMetal, ray tracing off,
// automatic MoltenVK, nothing else set) once the catalog ships its DXMT direct-launch profile.
Result evaluateMecchaDXMTShippingMigration(const Overrides& overrides, const std::optional<CompatProfile>& bundledProfile,
                                           bool primaryV2DecodedCleanly, bool markerAlreadySet);

// Clears a stored "d3d11" API paired with the "wined3d" stack for the second game once the
// catalog ships its D3D12 D3DMetal profile; the override's other fields stay.
GraphicsPairCorrectionResult evaluateMarvelRivalsD3D12Migration(const Overrides& overrides,
                                                                const std::optional<CompatProfile>& bundledProfile,
                                                                bool primaryV2DecodedCleanly, bool markerAlreadySet);

} // namespace CompatibilityOverrideMigration

} // namespace kw

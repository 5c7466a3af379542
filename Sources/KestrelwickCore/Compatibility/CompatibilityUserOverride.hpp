#pragma once

// The user's own launch settings for one game: a partial scheme in which every field may be
// unset. A set field replaces the scheme's; set lists replace the scheme's lists whole (an
// empty set list is a choice too). Nothing is derived between fields here.

#include "Compatibility/CompatibilityScheme.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace kw {

struct CompatibilityUserOverride {
    std::optional<GraphicsAPI> graphicsAPI;
    std::optional<GraphicsStack> graphicsStack;
    std::optional<SyncMode> syncMode;
    std::optional<RuntimePreference> runtime;
    std::optional<WindowsVersion> windowsVersion;
    std::optional<RayTracingMode> rayTracing;
    std::optional<MoltenVKSelection> moltenVK;
    std::optional<bool> metalHUD;
    std::optional<bool> skipMediaDecoding;
    std::optional<KeyboardInputMode> keyboardInputMode;
    std::optional<std::vector<ExecutableRule>> executableRules;
    std::optional<std::vector<CompatibilityDependency>> dependencies;

    // The override of every game the user has not changed: all fields unset.
    static const CompatibilityUserOverride none;

    // True exactly when every field is unset.
    bool isEmpty() const { return *this == CompatibilityUserOverride{}; }

    bool operator==(const CompatibilityUserOverride&) const = default;
};

// JSON with the scheme's keys; only set fields are written (none encodes as {}). Decoding
// throws DecodingError and applies no scheme default.
void to_json(nlohmann::json& json, const CompatibilityUserOverride& value);
void from_json(const nlohmann::json& json, CompatibilityUserOverride& value);

} // namespace kw

#pragma once

// What the host offers a probe and what a title's launch must respect: component identities,
// runtimes, stack capabilities, the inventory, constraints and the exact identity of one launch
// backend. Plain values with a JSON form; every decision over them is the planner's and the
// receipt's. Any thread.

#include "Foundation/WindowsExecutableArchitecture.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {

// One installed component (a Wine runtime or a stack's payload). Nothing is normalised: the
// digest stays as supplied, and an absent version or digest differs from an empty one.
struct CompatibilityComponentIdentity {
    std::string identifier;
    std::optional<std::string> version;
    std::optional<std::string> sha256;

    bool operator==(const CompatibilityComponentIdentity&) const = default;
};

// A Wine runtime the host offers.
struct HostRuntimeIdentity {
    RuntimePreference preference = RuntimePreference::automatic;
    CompatibilityComponentIdentity component;

    // The component's identifier (never written).
    const std::string& identifier() const { return component.identifier; }

    bool operator==(const HostRuntimeIdentity&) const = default;
};

// A graphics stack the host can activate, on the runtime whose identifier equals
// `runtimeIdentifier` exactly (case-sensitive).
struct HostGraphicsStackCapability {
    GraphicsStack stack = GraphicsStack::wineD3D;
    CompatibilityComponentIdentity component;
    std::string runtimeIdentifier;

    bool operator==(const HostGraphicsStackCapability&) const = default;
};

// Everything the host offers. Never checked for consistency: a capability may name a runtime no
// entry has, identifiers may repeat, any part may be empty. List order decides which entry serves.
struct HostCapabilityInventory {
    std::set<WindowsExecutableArchitecture> supportedArchitectures; // written in declaration order
    std::vector<HostGraphicsStackCapability> graphicsStacks;
    std::vector<HostRuntimeIdentity> runtimes;

    bool operator==(const HostCapabilityInventory&) const = default;
};

enum class AntiCheatDisposition { none, userSpace, kernelUnsupported };
KW_VOCABULARY_TRAITS(AntiCheatDisposition, "AntiCheatDisposition", "none", "userspace", "kernel-unsupported")
KW_VOCABULARY_JSON(AntiCheatDisposition)

// What a probe of one title must respect; no required stack means any stack.
struct CompatibilityProbeConstraints {
    WindowsExecutableArchitecture architecture = WindowsExecutableArchitecture::x86_64;
    AntiCheatDisposition antiCheat = AntiCheatDisposition::none;
    std::optional<GraphicsStack> requiredStack;

    bool operator==(const CompatibilityProbeConstraints&) const = default;
};

// Exactly one backend a launch can use; equal only when every field, nested ones included, is.
struct LaunchBackendIdentity {
    WindowsExecutableArchitecture architecture = WindowsExecutableArchitecture::x86_64;
    GraphicsAPI graphicsAPI = GraphicsAPI::automatic;
    GraphicsStack graphicsStack = GraphicsStack::wineD3D;
    CompatibilityComponentIdentity stackComponent;
    HostRuntimeIdentity runtime;

    bool operator==(const LaunchBackendIdentity&) const = default;
};

// JSON: objects keyed by field names, ids as strings; optional fields left out when absent and
// read as absent when missing or null; a missing key or an unknown id throws DecodingError.
void to_json(nlohmann::json& json, const CompatibilityComponentIdentity& value);
void from_json(const nlohmann::json& json, CompatibilityComponentIdentity& value);
void to_json(nlohmann::json& json, const HostRuntimeIdentity& value);
void from_json(const nlohmann::json& json, HostRuntimeIdentity& value);
void to_json(nlohmann::json& json, const HostGraphicsStackCapability& value);
void from_json(const nlohmann::json& json, HostGraphicsStackCapability& value);
void to_json(nlohmann::json& json, const HostCapabilityInventory& value);
void from_json(const nlohmann::json& json, HostCapabilityInventory& value);
void to_json(nlohmann::json& json, const CompatibilityProbeConstraints& value);
void from_json(const nlohmann::json& json, CompatibilityProbeConstraints& value);
void to_json(nlohmann::json& json, const LaunchBackendIdentity& value);
void from_json(const nlohmann::json& json, LaunchBackendIdentity& value);

} // namespace kw

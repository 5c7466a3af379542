/*
 * Converts the host capability records to JSON and back, with one pair of functions for each
 * struct. Nested records go through the same overloads, so a launch backend writes its stack
 * component and its runtime by way of their own pairs. Reading checks shape and vocabulary only;
 * it does not ask whether a capability names a runtime that the inventory holds. A reader fills
 * its target field by field, so when a later key throws, the earlier fields already hold new
 * values.
 */
#include "Probe/HostCapabilityInventory.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

KW_VOCABULARY_JSON_BODY(AntiCheatDisposition)

void to_json(nlohmann::json& json, const CompatibilityComponentIdentity& value) {
    // The optional keys are added afterwards, so an absent value leaves no key, while an empty
    // string is still written as one.
    json = nlohmann::json{{"identifier", value.identifier}};
    if (value.version) json["version"] = *value.version;
    if (value.sha256) json["sha256"] = *value.sha256;
}

void from_json(const nlohmann::json& json, CompatibilityComponentIdentity& value) {
    value.identifier = requiredString(json, "identifier");
    value.version = optionalString(json, "version");
    value.sha256 = optionalString(json, "sha256");
}

void to_json(nlohmann::json& json, const HostRuntimeIdentity& value) {
    json = nlohmann::json{{"preference", value.preference}, {"component", value.component}};
}

void from_json(const nlohmann::json& json, HostRuntimeIdentity& value) {
    value.preference = requiredId<RuntimePreference>(json, "preference");
    value.component = requiredRecord<CompatibilityComponentIdentity>(json, "component");
}

void to_json(nlohmann::json& json, const HostGraphicsStackCapability& value) {
    json = nlohmann::json{
        {"stack", value.stack}, {"component", value.component}, {"runtimeIdentifier", value.runtimeIdentifier}};
}

void from_json(const nlohmann::json& json, HostGraphicsStackCapability& value) {
    value.stack = requiredId<GraphicsStack>(json, "stack");
    value.component = requiredRecord<CompatibilityComponentIdentity>(json, "component");
    value.runtimeIdentifier = requiredString(json, "runtimeIdentifier");
}

void to_json(nlohmann::json& json, const HostCapabilityInventory& value) {
    // The set iterates in declaration order, so equal inventories give equal bytes.
    nlohmann::json architectures = nlohmann::json::array();
    // Starting from array() makes an empty set come out as [], where a default-constructed json
    // would be null.
    for (const auto architecture : value.supportedArchitectures) architectures.push_back(toString(architecture));
    json = nlohmann::json{
        {"supportedArchitectures", std::move(architectures)},
        {"graphicsStacks", value.graphicsStacks},
        {"runtimes", value.runtimes},
    };
}

void from_json(const nlohmann::json& json, HostCapabilityInventory& value) {
    const auto architectures = asIdList<WindowsExecutableArchitecture>(
        requiredValue(json, "supportedArchitectures"), "supportedArchitectures");
    // The set drops repeated ids and forgets the order they were read in.
    value.supportedArchitectures = {architectures.begin(), architectures.end()};
    value.graphicsStacks =
        asRecordList<HostGraphicsStackCapability>(requiredValue(json, "graphicsStacks"), "graphicsStacks");
    value.runtimes = asRecordList<HostRuntimeIdentity>(requiredValue(json, "runtimes"), "runtimes");
}

void to_json(nlohmann::json& json, const CompatibilityProbeConstraints& value) {
    json = nlohmann::json{{"architecture", toString(value.architecture)}, {"antiCheat", value.antiCheat}};
    if (value.requiredStack) json["requiredStack"] = *value.requiredStack;
}

void from_json(const nlohmann::json& json, CompatibilityProbeConstraints& value) {
    value.architecture = requiredId<WindowsExecutableArchitecture>(json, "architecture");
    value.antiCheat = requiredId<AntiCheatDisposition>(json, "antiCheat");
    // No value here means any stack, so an unknown id has to throw: reading it as absent would
    // silently lift the constraint.
    value.requiredStack = optionalId<GraphicsStack>(json, "requiredStack");
}

// LaunchReceipt compares the requested and the observed backend with ==, so every field has to
// survive the round trip. A field left out of both functions would read back as its default and
// let two different backends compare equal.
void to_json(nlohmann::json& json, const LaunchBackendIdentity& value) {
    json = nlohmann::json{
        {"architecture", toString(value.architecture)},
        {"graphicsAPI", value.graphicsAPI},
        {"graphicsStack", value.graphicsStack},
        {"stackComponent", value.stackComponent},
        {"runtime", value.runtime},
    };
}

void from_json(const nlohmann::json& json, LaunchBackendIdentity& value) {
    value.architecture = requiredId<WindowsExecutableArchitecture>(json, "architecture");
    value.graphicsAPI = requiredId<GraphicsAPI>(json, "graphicsAPI");
    value.graphicsStack = requiredId<GraphicsStack>(json, "graphicsStack");
    value.stackComponent = requiredRecord<CompatibilityComponentIdentity>(json, "stackComponent");
    value.runtime = requiredRecord<HostRuntimeIdentity>(json, "runtime");
}

} // namespace kw

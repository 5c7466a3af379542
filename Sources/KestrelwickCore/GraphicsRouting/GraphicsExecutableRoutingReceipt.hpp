#pragma once

#include "GraphicsRouting/GraphicsExecutableRoutingPlan.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// receipt.json: the proof that a routing plan was written into a bottle and read back.
struct GraphicsExecutableRoutingReceipt {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    std::string appliedAt; // ISO 8601, UTC, milliseconds
    std::string planFingerprint;
    std::int64_t steamAppID = 0;
    GraphicsStack selectedGameStack = GraphicsStack::wineD3D;
    std::optional<std::string> clientExecutable;
    std::string checkpointID;
    std::vector<GraphicsExecutableRoute> routes; // the plan's own routes, without neutralizers

    bool operator==(const GraphicsExecutableRoutingReceipt&) const = default;
};

namespace GraphicsExecutableRouter {

// One registry key as it was before a transaction.
struct RegistrySnapshot {
    std::string executable; // or "global-dlloverrides"
    std::string registryKey;
    bool existed = false;
    std::optional<std::string> exportFile;   // name inside the checkpoint folder, when it existed
    std::optional<std::string> exportSHA256; // of that file, when it existed

    bool operator==(const RegistrySnapshot&) const = default;
};

// manifest.json of a checkpoint folder.
struct RoutingCheckpointManifest {
    int schemaVersion = 1;
    std::string checkpointID;
    std::string createdAt;
    std::string planFingerprint;
    std::vector<RegistrySnapshot> snapshots; // the bottle-wide key first, then the routes in order

    bool operator==(const RoutingCheckpointManifest&) const = default;
};

} // namespace GraphicsExecutableRouter

// JSON keys are the field names; absent optionals are left out. Decoding throws DecodingError.
void to_json(nlohmann::json& json, const GraphicsExecutableRoutingReceipt& receipt);
void from_json(const nlohmann::json& json, GraphicsExecutableRoutingReceipt& receipt);
namespace GraphicsExecutableRouter {
void to_json(nlohmann::json& json, const RegistrySnapshot& snapshot);
void from_json(const nlohmann::json& json, RegistrySnapshot& snapshot);
void to_json(nlohmann::json& json, const RoutingCheckpointManifest& manifest);
void from_json(const nlohmann::json& json, RoutingCheckpointManifest& manifest);
} // namespace GraphicsExecutableRouter

} // namespace kw

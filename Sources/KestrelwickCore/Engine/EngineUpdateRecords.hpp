#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The engine updater's small JSON records: the signed manifest of one engine build, the state
// file with the active and the rollback slot, and the two journals of an update or a rollback in
// progress. Keys are the field names; unknown keys are ignored; a null optional reads as absent.
namespace kw {

struct EngineUpdateManifest {
    int64_t schemaVersion = 0;
    std::string channel;
    int64_t build = 0;
    std::string version;
    std::string revision;
    std::string url;
    std::string sha256;
    int64_t compressedSize = 0;
    int64_t minimumAppBuild = 0;
    std::string releasedAt;

    bool operator==(const EngineUpdateManifest&) const = default;

    // Throws DecodingError when a required key is missing or of the wrong JSON type, and
    // nlohmann's parse error when the bytes are not JSON.
    static EngineUpdateManifest decode(const std::string& bytes);
    // The ten keys in field order, compact.
    std::string encode() const;
};

struct EngineUpdateSlot {
    int64_t build = 0;
    std::string version;
    std::string revision;
    int64_t minimumAppBuild = 0;

    bool operator==(const EngineUpdateSlot&) const = default;

    // The slot of an engine that no update installed.
    static EngineUpdateSlot bundled(const std::string& revision) { return {0, "Bundled engine", revision, 0}; }
    static EngineUpdateSlot from(const EngineUpdateManifest& manifest) {
        return {manifest.build, manifest.version, manifest.revision, manifest.minimumAppBuild};
    }
};

// Runtime/engine-update-state.json.
struct EngineUpdateState {
    EngineUpdateSlot active;
    std::optional<EngineUpdateSlot> previous;
    std::string appliedAt; // ISO 8601 UTC with whole seconds and "Z"

    bool operator==(const EngineUpdateState&) const = default;

    static EngineUpdateState decode(const std::string& bytes); // throws like the manifest
    // Pretty-printed with sorted keys; "previous" left out when absent.
    std::string encode() const;
};

// The journals; private to the updater in spirit, visible here for its sources and tests.
struct EnginePendingTransaction {
    std::string fromRevision;
    std::string toRevision;

    bool operator==(const EnginePendingTransaction&) const = default;
    static EnginePendingTransaction decode(const std::string& bytes);
    std::string encode() const; // compact, field order
};

struct EnginePendingRollback {
    std::string fromRevision;
    std::string toRevision;
    std::string swapName;

    bool operator==(const EnginePendingRollback&) const = default;
    static EnginePendingRollback decode(const std::string& bytes);
    std::string encode() const;
};

} // namespace kw

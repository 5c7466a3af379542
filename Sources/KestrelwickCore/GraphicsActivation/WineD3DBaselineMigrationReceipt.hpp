#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// One Wine Direct3D module a migration receipt covers.
struct WineD3DBaselineMigrationFile {
    std::string destinationRelativePath; // drive_c/windows/system32|syswow64/<module>, lower case
    std::string runtimeRelativePath;     // lib/wine/x86_64-windows|i386-windows/<module>
    std::optional<std::string> previousSHA256;
    std::string replacementSHA256;
    int64_t replacementByteCount = 0;

    bool operator==(const WineD3DBaselineMigrationFile&) const = default;
};

// Read from older receipts only; nothing here produces one.
struct WineD3DBaselineMigrationOrphan {
    std::string destinationRelativePath;
    std::string previousSHA256;
    int64_t previousByteCount = 0;
    std::string historicalState;

    bool operator==(const WineD3DBaselineMigrationOrphan&) const = default;
};

// A write-once proof tying one exact baseline.json to one exact runtime and module inventory,
// stored as baseline-migrations/receipts/<SHA-256 of its own bytes>.json.
struct WineD3DBaselineMigrationReceipt {
    static constexpr int currentSchemaVersion = 3;

    int schemaVersion = currentSchemaVersion;
    std::string migratedAt;
    std::string runtimeWinePath;
    std::string runtimeWineVersion;
    std::string runtimeWineSHA256;
    std::string runtimeWineserverSHA256;
    std::string previousBaselineSHA256;
    std::string replacementBaselineSHA256;
    std::vector<WineD3DBaselineMigrationFile> files;
    std::vector<WineD3DBaselineMigrationOrphan> removedLegacyOrphans;

    bool operator==(const WineD3DBaselineMigrationReceipt&) const = default;
};

// Either a receipt this run published, or nothing had to be written.
struct WineD3DBaselineMigrationResult {
    std::optional<WineD3DBaselineMigrationReceipt> migrated; // none: notNeeded

    static WineD3DBaselineMigrationResult notNeeded() { return {}; }
    bool isNotNeeded() const { return !migrated.has_value(); }
    bool operator==(const WineD3DBaselineMigrationResult&) const = default;
};

// JSON keys are the field names. Decoding throws DecodingError.
void to_json(nlohmann::json& j, const WineD3DBaselineMigrationFile& value);
void from_json(const nlohmann::json& j, WineD3DBaselineMigrationFile& value);
void to_json(nlohmann::json& j, const WineD3DBaselineMigrationOrphan& value);
void from_json(const nlohmann::json& j, WineD3DBaselineMigrationOrphan& value);
void to_json(nlohmann::json& j, const WineD3DBaselineMigrationReceipt& value);
void from_json(const nlohmann::json& j, WineD3DBaselineMigrationReceipt& value);

} // namespace kw

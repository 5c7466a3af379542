/*
 * Converts the records of a Wine Direct3D baseline migration to and from JSON. The receipt is the
 * outer object, and it carries two lists whose elements go through the file and orphan converters.
 * Encoding builds a fresh object, while decoding first insists on an object and then fills the
 * target field by field. A decoding failure partway therefore leaves the target partly
 * overwritten.
 */
#include "GraphicsActivation/WineD3DBaselineMigrationReceipt.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

void to_json(json& j, const WineD3DBaselineMigrationFile& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"runtimeRelativePath", v.runtimeRelativePath},
             {"replacementSHA256", v.replacementSHA256},
             {"replacementByteCount", v.replacementByteCount}};
    // The key is left out when there is no earlier digest, so absence, not null or an empty
    // string, marks a module without one. This mirrors the optional read in from_json.
    if (v.previousSHA256) j["previousSHA256"] = *v.previousSHA256;
}

void from_json(const json& j, WineD3DBaselineMigrationFile& v) {
    expectObject(j, "");
    v.destinationRelativePath = requiredString(j, "destinationRelativePath");
    v.runtimeRelativePath = requiredString(j, "runtimeRelativePath");
    v.previousSHA256 = optionalString(j, "previousSHA256");
    v.replacementSHA256 = requiredString(j, "replacementSHA256");
    v.replacementByteCount = requiredInt64(j, "replacementByteCount");
}

void to_json(json& j, const WineD3DBaselineMigrationOrphan& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"previousSHA256", v.previousSHA256},
             {"previousByteCount", v.previousByteCount},
             {"historicalState", v.historicalState}};
}

void from_json(const json& j, WineD3DBaselineMigrationOrphan& v) {
    expectObject(j, "");
    v.destinationRelativePath = requiredString(j, "destinationRelativePath");
    v.previousSHA256 = requiredString(j, "previousSHA256");
    v.previousByteCount = requiredInt64(j, "previousByteCount");
    v.historicalState = requiredString(j, "historicalState");
}

void to_json(json& j, const WineD3DBaselineMigrationReceipt& v) {
    // Both start as arrays because a default json value is null. With no orphans the receipt then
    // holds "removedLegacyOrphans": [] and keeps the key that decoding requires.
    json files = json::array(), orphans = json::array();
    for (const auto& f : v.files) files.push_back(f);
    for (const auto& o : v.removedLegacyOrphans) orphans.push_back(o);
    j = json{{"schemaVersion", v.schemaVersion},
             {"migratedAt", v.migratedAt},
             {"runtimeWinePath", v.runtimeWinePath},
             {"runtimeWineVersion", v.runtimeWineVersion},
             {"runtimeWineSHA256", v.runtimeWineSHA256},
             {"runtimeWineserverSHA256", v.runtimeWineserverSHA256},
             {"previousBaselineSHA256", v.previousBaselineSHA256},
             {"replacementBaselineSHA256", v.replacementBaselineSHA256},
             {"files", files},
             {"removedLegacyOrphans", orphans}};
}

void from_json(const json& j, WineD3DBaselineMigrationReceipt& v) {
    expectObject(j, "");
    // The number is stored as read and not compared with currentSchemaVersion. A receipt saying 2
    // decodes as 2 if its fields are present, so accepting or refusing a version is up to the
    // caller.
    v.schemaVersion = asInt32(requiredValue(j, "schemaVersion"), "schemaVersion");
    v.migratedAt = requiredString(j, "migratedAt");
    v.runtimeWinePath = requiredString(j, "runtimeWinePath");
    v.runtimeWineVersion = requiredString(j, "runtimeWineVersion");
    v.runtimeWineSHA256 = requiredString(j, "runtimeWineSHA256");
    v.runtimeWineserverSHA256 = requiredString(j, "runtimeWineserverSHA256");
    v.previousBaselineSHA256 = requiredString(j, "previousBaselineSHA256");
    v.replacementBaselineSHA256 = requiredString(j, "replacementBaselineSHA256");
    v.files = asRecordList<WineD3DBaselineMigrationFile>(requiredValue(j, "files"), "files");
    v.removedLegacyOrphans =
        asRecordList<WineD3DBaselineMigrationOrphan>(requiredValue(j, "removedLegacyOrphans"), "removedLegacyOrphans");
}

} // namespace kw

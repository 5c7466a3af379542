#include "GraphicsActivation/WineD3DBaselineMigrationReceipt.hpp"

#include "GraphicsActivation/GraphicsActivationJSON.hpp"

namespace kw {

namespace gj = graphics_json;
using nlohmann::json;

void to_json(json& j, const WineD3DBaselineMigrationFile& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"runtimeRelativePath", v.runtimeRelativePath},
             {"replacementSHA256", v.replacementSHA256},
             {"replacementByteCount", v.replacementByteCount}};
    if (v.previousSHA256) j["previousSHA256"] = *v.previousSHA256;
}

void from_json(const json& j, WineD3DBaselineMigrationFile& v) {
    v.destinationRelativePath = gj::string(j, "destinationRelativePath");
    v.runtimeRelativePath = gj::string(j, "runtimeRelativePath");
    v.previousSHA256 = gj::optionalString(j, "previousSHA256");
    v.replacementSHA256 = gj::string(j, "replacementSHA256");
    v.replacementByteCount = gj::integer(j, "replacementByteCount");
}

void to_json(json& j, const WineD3DBaselineMigrationOrphan& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"previousSHA256", v.previousSHA256},
             {"previousByteCount", v.previousByteCount},
             {"historicalState", v.historicalState}};
}

void from_json(const json& j, WineD3DBaselineMigrationOrphan& v) {
    v.destinationRelativePath = gj::string(j, "destinationRelativePath");
    v.previousSHA256 = gj::string(j, "previousSHA256");
    v.previousByteCount = gj::integer(j, "previousByteCount");
    v.historicalState = gj::string(j, "historicalState");
}

void to_json(json& j, const WineD3DBaselineMigrationReceipt& v) {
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
    v.schemaVersion = static_cast<int>(gj::integer(j, "schemaVersion"));
    v.migratedAt = gj::string(j, "migratedAt");
    v.runtimeWinePath = gj::string(j, "runtimeWinePath");
    v.runtimeWineVersion = gj::string(j, "runtimeWineVersion");
    v.runtimeWineSHA256 = gj::string(j, "runtimeWineSHA256");
    v.runtimeWineserverSHA256 = gj::string(j, "runtimeWineserverSHA256");
    v.previousBaselineSHA256 = gj::string(j, "previousBaselineSHA256");
    v.replacementBaselineSHA256 = gj::string(j, "replacementBaselineSHA256");
    v.files.clear();
    for (const auto& f : gj::array(j, "files")) v.files.push_back(f.get<WineD3DBaselineMigrationFile>());
    v.removedLegacyOrphans.clear();
    for (const auto& o : gj::array(j, "removedLegacyOrphans"))
        v.removedLegacyOrphans.push_back(o.get<WineD3DBaselineMigrationOrphan>());
}

} // namespace kw

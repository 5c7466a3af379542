#include "GraphicsComponents/GPTKImporter.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/KWPaths.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace kw {

namespace fs = std::filesystem;

void to_json(nlohmann::json& json, const GPTKImporter::GPTKImport& record) {
    json = nlohmann::json{{"version", record.version},
                          {"importedAt", record.importedAt},
                          {"licenseAcceptedAt", record.licenseAcceptedAt},
                          {"sourceDMGName", record.sourceDMGName},
                          {"libDir", record.libDir},
                          {"hasWindowsDLLs", record.hasWindowsDLLs}};
}

void from_json(const nlohmann::json& json, GPTKImporter::GPTKImport& record) {
    // .at() and get<>() throw on a missing key or a value of another type (null included).
    record.version = json.at("version").get<std::string>();
    record.importedAt = json.at("importedAt").get<std::string>();
    record.licenseAcceptedAt = json.at("licenseAcceptedAt").get<std::string>();
    record.sourceDMGName = json.at("sourceDMGName").get<std::string>();
    record.libDir = json.at("libDir").get<std::string>();
    record.hasWindowsDLLs = json.at("hasWindowsDLLs").get<bool>();
}

fs::path GPTKImporter::metadataURL() { return KWPaths::gptk() / "current.json"; }

std::optional<GPTKImporter::GPTKImport> GPTKImporter::currentImport() {
    GPTKImport record;
    try {
        const auto json = nlohmann::json::parse(readRecordFile(metadataURL()));
        if (!json.is_object()) return std::nullopt;
        record = json.get<GPTKImport>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const fs::path lib(record.libDir);
    std::error_code error;
    if (!fs::exists(lib / "external" / "D3DMetal.framework", error)) return std::nullopt;
    if (!fs::exists(lib / "external" / "libd3dshared.dylib", error)) return std::nullopt;
    return record;
}

} // namespace kw

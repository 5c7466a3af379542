#include "GraphicsComponents/GPTKImporter.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"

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
    using namespace jsoncoding;
    record.version = requiredString(json, "version");
    record.importedAt = requiredString(json, "importedAt");
    record.licenseAcceptedAt = requiredString(json, "licenseAcceptedAt");
    record.sourceDMGName = requiredString(json, "sourceDMGName");
    record.libDir = requiredString(json, "libDir");
    record.hasWindowsDLLs = requiredBool(json, "hasWindowsDLLs");
}

fs::path GPTKImporter::metadataURL() { return KWPaths::gptk() / "current.json"; }

std::optional<GPTKImporter::GPTKImport> GPTKImporter::currentImport() {
    GPTKImport record;
    try {
        record = jsoncoding::decodeDocument<GPTKImport>(readFile(metadataURL()));
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const FileError&) {
        return std::nullopt;
    }
    const fs::path lib(record.libDir);
    std::error_code error;
    if (!fs::exists(lib / "external" / "D3DMetal.framework", error)) return std::nullopt;
    if (!fs::exists(lib / "external" / "libd3dshared.dylib", error)) return std::nullopt;
    return record;
}

} // namespace kw

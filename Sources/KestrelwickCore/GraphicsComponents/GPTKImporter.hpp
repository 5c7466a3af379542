#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace kw {

// The user's imported Game Porting Toolkit, recorded in GPTK/current.json of the support folder.
class GPTKImporter {
public:
    struct GPTKImport {
        std::string version;           // D3DMetal version, or "unknown"; also the version folder's name
        std::string importedAt;        // ISO 8601, UTC, whole seconds
        std::string licenseAcceptedAt; // as the caller passed it
        std::string sourceDMGName;     // the chosen disk image's file name
        std::string libDir;            // absolute path of GPTK/<version>/lib
        bool hasWindowsDLLs = false;   // the library held wine/x86_64-windows/d3d12.dll

        bool operator==(const GPTKImport&) const = default;
    };

    // GPTK/current.json below the support folder.
    static std::filesystem::path metadataURL();

    // The current import, or none when current.json is missing, unreadable or not a complete
    // record, or when its library folder lost external/D3DMetal.framework or
    // external/libd3dshared.dylib. Never throws. Blocking (reads the disk).
    static std::optional<GPTKImport> currentImport();
};

// current.json: all six keys required with their types; unknown keys ignored.
void to_json(nlohmann::json& json, const GPTKImporter::GPTKImport& record);
void from_json(const nlohmann::json& json, GPTKImporter::GPTKImport& record);

} // namespace kw

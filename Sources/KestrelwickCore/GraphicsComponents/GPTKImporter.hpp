#pragma once

#include "Foundation/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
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

    class ImportError : public Error {
    public:
        enum class Kind { notADMG, mountFailed, incompleteRedist, insufficientSpace, stageFailed, redistNotFound };

        // "<file name> is not a .dmg file. Pick the Game Porting Toolkit disk image you downloaded from Apple."
        static ImportError notADMG(const std::string& fileName);
        // "Could not open the disk image (<file name>). Make sure it is the unmodified file you downloaded from Apple."
        static ImportError mountFailed(const std::string& fileName);
        // "The Game Porting Toolkit files are incomplete (<item> missing). Re-download the DMG from Apple."
        static ImportError incompleteRedist(const std::string& item);
        // "Not enough free disk space to import (need about <neededMB> MB)."
        static ImportError insufficientSpace(int neededMB);
        // "Could not copy the Game Porting Toolkit files: <detail>"
        static ImportError stageFailed(const std::string& detail);
        // "This disk image doesn't contain the Game Porting Toolkit graphics libraries (D3DMetal). Pick Apple's Game Porting Toolkit DMG."
        static ImportError redistNotFound();

        Kind kind() const { return kind_; }
        // The file name, item or detail the case carries; empty for the others.
        const std::string& value() const { return value_; }
        int neededMB() const { return neededMB_; }

    private:
        ImportError(Kind kind, std::string value, const std::string& description, int neededMB = 0);
        Kind kind_;
        std::string value_;
        int neededMB_ = 0;
    };

    using LineHandler = std::function<void(const std::string&)>;

    // GPTK/current.json below the support folder.
    static std::filesystem::path metadataURL();

    // Copies the D3DMetal libraries out of the toolkit's disk image (searching one nested image
    // too) into GPTK/<version>/lib and records them in current.json. `licenseAcceptedAt` is
    // stored as given. Progress lines go to `onLine`. Everything this import opened is closed
    // again on every way out. Blocking (mounts and copies); run it on a background thread, one
    // import at a time. Throws ImportError, KWPaths::ensureAll's error, or the write error of
    // current.json (the copied library then stays in place).
    static GPTKImport importDMG(const std::filesystem::path& image, const std::string& licenseAcceptedAt,
                                const LineHandler& onLine = {});

    // Deletes the whole GPTK folder (every version, current.json, staging). Never throws.
    static void removeImport();

    // Steps of the import, each read-only.
    // The mount point, or none when the image does not open.
    static std::optional<std::filesystem::path> attach(const std::filesystem::path& image);
    static void detach(const std::filesystem::path& mountPoint);
    // The first top-level entry (hidden ones skipped) whose extension is "dmg" in any case.
    static std::optional<std::filesystem::path> firstInnerDMG(const std::filesystem::path& mountPoint);
    // Breadth-first search for the toolkit's library folder: root/redist/lib first, then every
    // folder down to `maxDepth` levels (a folder named "lib" is also taken as the root itself).
    static std::optional<std::filesystem::path> findRedistLib(const std::filesystem::path& root, int maxDepth);
    // A folder holding external/D3DMetal.framework and wine/x86_64-windows.
    static bool isRedistLib(const std::filesystem::path& folder);
    // The framework's CFBundleShortVersionString, or "unknown".
    static std::string frameworkVersion(const std::filesystem::path& libDir);
    // Whether `version` may name the version folder: one plain path component (not empty, no
    // "/", no control character, not "." or ".." and not hidden).
    static bool isPlainVersionName(const std::string& version);
    // The import needs about 400 MB; an unknown amount of free space does not stop it.
    static bool hasRoomForImport(std::optional<uint64_t> availableBytes);

    // The current import, or none when current.json is missing, unreadable or not a complete
    // record, or when its library folder lost external/D3DMetal.framework or
    // external/libd3dshared.dylib. Never throws. Blocking (reads the disk).
    static std::optional<GPTKImport> currentImport();
};

// current.json: all six keys required with their types; unknown keys ignored.
void to_json(nlohmann::json& json, const GPTKImporter::GPTKImport& record);
void from_json(const nlohmann::json& json, GPTKImporter::GPTKImport& record);

} // namespace kw

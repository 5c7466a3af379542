/*
 * Brings the toolkit's D3DMetal libraries from a disk image into the GPTK folder and reads back
 * what was brought in. importDMG() mounts the image, searches it, checks space, version name and
 * links, copies into a staging folder, moves that into the version folder and writes current.json
 * last. currentImport() starts from that record and answers only while both D3DMetal items still
 * exist. The lasting state is on disk, not in memory, and clearing leftover staging folders relies
 * on imports running one at a time.
 */
#include "GraphicsComponents/GPTKImporter.hpp"

#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/UUID.hpp"
#include "Platform/AtomicSwap.hpp"
#include "Platform/DiskImage.hpp"
#include "Platform/DiskSpace.hpp"
#include "Platform/FolderCopy.hpp"
#include "Platform/PropertyList.hpp"

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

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

// The keys must stay the same as in to_json. Adding another required key would make every
// current.json already on disk read as "nothing imported", because currentImport() turns a
// decoding error into none.
void from_json(const nlohmann::json& json, GPTKImporter::GPTKImport& record) {
    using namespace jsoncoding;
    record.version = requiredString(json, "version");
    record.importedAt = requiredString(json, "importedAt");
    record.licenseAcceptedAt = requiredString(json, "licenseAcceptedAt");
    record.sourceDMGName = requiredString(json, "sourceDMGName");
    record.libDir = requiredString(json, "libDir");
    record.hasWindowsDLLs = requiredBool(json, "hasWindowsDLLs");
}

GPTKImporter::ImportError::ImportError(Kind kind, std::string value, const std::string& description, int neededMB)
    : Error(description), kind_(kind), value_(std::move(value)), neededMB_(neededMB) {}

GPTKImporter::ImportError GPTKImporter::ImportError::notADMG(const std::string& fileName) {
    return {Kind::notADMG, fileName,
            fileName + " is not a .dmg file. Pick the Game Porting Toolkit disk image you downloaded from Apple."};
}

GPTKImporter::ImportError GPTKImporter::ImportError::mountFailed(const std::string& fileName) {
    return {Kind::mountFailed, fileName,
            "Could not open the disk image (" + fileName +
                "). Make sure it is the unmodified file you downloaded from Apple."};
}

GPTKImporter::ImportError GPTKImporter::ImportError::incompleteRedist(const std::string& item) {
    return {Kind::incompleteRedist, item,
            "The Game Porting Toolkit files are incomplete (" + item + " missing). Re-download the DMG from Apple."};
}

GPTKImporter::ImportError GPTKImporter::ImportError::insufficientSpace(int neededMB) {
    return {Kind::insufficientSpace, {},
            "Not enough free disk space to import (need about " + std::to_string(neededMB) + " MB).", neededMB};
}

GPTKImporter::ImportError GPTKImporter::ImportError::stageFailed(const std::string& detail) {
    return {Kind::stageFailed, detail, "Could not copy the Game Porting Toolkit files: " + detail};
}

GPTKImporter::ImportError GPTKImporter::ImportError::redistNotFound() {
    return {Kind::redistNotFound, {},
            "This disk image doesn't contain the Game Porting Toolkit graphics libraries (D3DMetal). Pick Apple's "
            "Game Porting Toolkit DMG."};
}

namespace {

std::string lowercasedExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    // extension() includes the dot, so "Toolkit.DMG" gives ".DMG", then "DMG", then "dmg". A name
    // without an extension gives an empty string.
    if (!extension.empty()) extension.erase(0, 1);
    return asciiLowercased(std::move(extension));
}

// Folder entries in the order the file system lists them, hidden ones skipped; a listing error
// counts as an empty listing.
std::vector<fs::path> visibleEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with(".")) entries.push_back(it->path());
    }
    return entries;
}

// Closes every image this import opened, the most recent first.
class MountedImages {
public:
    MountedImages() = default;
    // A copy would hold the same mount points and detach them a second time.
    MountedImages(const MountedImages&) = delete;
    MountedImages& operator=(const MountedImages&) = delete;
    ~MountedImages() { detachAll(); }
    void add(fs::path mountPoint) { mounts_.push_back(std::move(mountPoint)); }
    void detachAll() {
        // The nested image is a file on the outer image's volume, so the inner mount has to go
        // before the outer one.
        while (!mounts_.empty()) {
            GPTKImporter::detach(mounts_.back());
            mounts_.pop_back();
        }
    }

private:
    std::vector<fs::path> mounts_;
};

std::string lastCharacters(const std::string& text, size_t count) {
    // With 500 bytes and a count of 200 the text is cut at offset 300; 200 bytes or fewer come
    // back whole.
    return text.size() <= count ? text : text.substr(text.size() - count);
}

} // namespace

std::optional<fs::path> GPTKImporter::attach(const fs::path& image) { return platform::DiskImage::attach(image); }

void GPTKImporter::detach(const fs::path& mountPoint) { platform::DiskImage::detach(mountPoint); }

std::optional<fs::path> GPTKImporter::firstInnerDMG(const fs::path& mountPoint) {
    for (const auto& entry : visibleEntries(mountPoint)) {
        if (lowercasedExtension(entry) == "dmg") return entry;
    }
    return std::nullopt;
}

bool GPTKImporter::isRedistLib(const fs::path& folder) {
    // This does not look for libd3dshared.dylib or d3d12.dll. importDMG() checks those afterwards,
    // so it can name a missing dylib instead of reporting that no library was found.
    return existsAt(folder / "external" / "D3DMetal.framework") && existsAt(folder / "wine" / "x86_64-windows");
}

std::optional<fs::path> GPTKImporter::findRedistLib(const fs::path& root, int maxDepth) {
    if (isRedistLib(root / "redist" / "lib")) return root / "redist" / "lib";
    // Each queue item carries its depth, with the root at 0. With maxDepth 4, root/a/b/c/lib is at
    // depth 4 and is still found when c is expanded; a library one level further down is not.
    std::deque<std::pair<fs::path, int>> queue{{root, 0}};
    while (!queue.empty()) {
        // Copied rather than referenced, because pop_front() destroys the element.
        auto [folder, depth] = queue.front();
        queue.pop_front();
        if (folder.filename() == "lib" && isRedistLib(folder)) return folder;
        if (depth >= maxDepth) continue;
        for (const auto& entry : visibleEntries(folder)) {
            std::error_code error;
            // is_directory follows links, so a link back to a parent folder is walked again; the
            // depth limit is what ends such a loop.
            const bool isFolder = fs::is_directory(entry, error);
            if (error || !isFolder) continue;
            if (isRedistLib(entry)) return entry;
            queue.emplace_back(entry, depth + 1);
        }
    }
    return std::nullopt;
}

std::string GPTKImporter::frameworkVersion(const fs::path& libDir) {
    const auto version = platform::propertyListString(
        libDir / "external" / "D3DMetal.framework" / "Resources" / "Info.plist", "CFBundleShortVersionString");
    // The fallback is itself a plain folder name, so a toolkit without a readable version is
    // imported into GPTK/unknown, and the next such import replaces it.
    return version.value_or("unknown");
}

bool GPTKImporter::isPlainVersionName(const std::string& version) {
    // Refusing a leading dot rules out "." and "..", and also keeps a version folder from being
    // named like a ".partial-" staging folder, which the next import deletes.
    if (version.empty() || version.front() == '.') return false;
    return std::none_of(version.begin(), version.end(), [](char c) {
        // Where char is signed, bytes of non-ASCII UTF-8 text are negative and would count as
        // below 0x20; the cast keeps them allowed.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 0x20 || byte == 0x7F;
    });
}

bool GPTKImporter::hasRoomForImport(std::optional<uint64_t> availableBytes) {
    // Decimal megabytes, matching the 400 that importDMG() puts in its error: exactly 400,000,000
    // bytes pass, one byte less does not.
    return !availableBytes || *availableBytes >= 400'000'000;
}

GPTKImporter::GPTKImport GPTKImporter::importDMG(const fs::path& image, const std::string& licenseAcceptedAt,
                                                 const LineHandler& onLine) {
    const std::string fileName = image.filename().string();
    const auto report = [&](const std::string& line) {
        if (onLine) onLine(line);
    };
    if (lowercasedExtension(image) != "dmg") throw ImportError::notADMG(fileName);
    KWPaths::ensureAll();
    // Staging folders of imports that never finished (only one import runs at a time).
    std::error_code listing;
    for (fs::directory_iterator it(KWPaths::gptk(), listing), end; !listing && it != end; it.increment(listing)) {
        if (it->path().filename().string().starts_with(".partial-")) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    report("==> Opening " + fileName + "\u2026");

    // Declared before the first attach so that every later throw closes the images. It must also
    // outlive the copy, because lib points into a mounted volume.
    MountedImages mounts;
    const auto mountPoint = attach(image);
    if (!mountPoint) throw ImportError::mountFailed(fileName);
    mounts.add(*mountPoint);

    auto lib = findRedistLib(*mountPoint, 4);
    if (!lib) {
        // The nested image is opened only when the outer one has no library. If it does not open,
        // lib stays empty and the import ends with redistNotFound, not mountFailed.
        if (const auto inner = firstInnerDMG(*mountPoint)) {
            report("==> Opening the evaluation-environment image\u2026");
            if (const auto innerMount = attach(*inner)) {
                mounts.add(*innerMount);
                lib = findRedistLib(*innerMount, 4);
            }
        }
    }
    if (!lib) throw ImportError::redistNotFound();
    if (!existsAt(*lib / "external" / "D3DMetal.framework")) throw ImportError::incompleteRedist("D3DMetal.framework");
    if (!existsAt(*lib / "external" / "libd3dshared.dylib")) throw ImportError::incompleteRedist("libd3dshared.dylib");
    const bool hasWindowsDLLs = existsAt(*lib / "wine" / "x86_64-windows" / "d3d12.dll");

    const fs::path importRoot = KWPaths::gptk();
    if (!hasRoomForImport(platform::freeDiskSpaceBytes(importRoot))) throw ImportError::insufficientSpace(400);

    const std::string version = frameworkVersion(*lib);
    // The version comes from the image and names a folder that is replaced below: anything but
    // one plain name could reach outside GPTK.
    if (!isPlainVersionName(version)) {
        throw ImportError::stageFailed("the D3DMetal version in this disk image is not a usable folder name");
    }
    // The copy keeps links as links; one that leads out of the toolkit's library would make the
    // imported copy point at files the route never verified.
    if (const auto leaving = ArchiveEntryChecker::firstItemLeaving(*lib)) {
        throw ImportError::stageFailed("the toolkit's file " + *leaving + " leads outside its library folder");
    }
    const fs::path versionFolder = importRoot / version;
    const fs::path destination = versionFolder / "lib";
    // Staging sits in the GPTK folder next to the version folders, so moving it into place is a
    // rename and not a second copy. The prefix is the one the clearing loop above looks for.
    const fs::path staging = importRoot / (".partial-" + newUUIDString());
    report("==> Copying your Game Porting Toolkit (D3DMetal " + version + ") into Halvorn's local folder\u2026");

    std::error_code ignored;
    try {
        fs::remove_all(staging, ignored);
        files::createFolders(staging);
        for (const char* entry : {"external", "wine"}) {
            if (!existsAt(*lib / entry)) continue;
            const ShellResult copy = platform::copyFolder(*lib / entry, staging / entry);
            // copyFolder reports a failed copy through its exit code, so it is turned into an
            // exception here; otherwise a partial copy would go on to replace the library.
            if (copy.exitCode != 0) {
                throw ImportError::stageFailed(std::string("ditto ") + entry + ": " + lastCharacters(copy.output, 200));
            }
        }
        // Created only after both copies succeeded, since the rename needs its parent folder to
        // exist. A failed copy therefore leaves no empty version folder behind.
        files::createFolders(versionFolder);
        // Readers see the earlier library or the new one whole, never a missing one.
        if (existsAt(destination)) {
            // After the exchange the staging name holds the earlier library, which the remove_all
            // below deletes.
            AtomicSwap::exchange(staging, destination);
        } else {
            AtomicSwap::renameExclusive(staging, destination);
        }
        fs::remove_all(staging, ignored); // the replaced library, when there was one
    } catch (const ImportError&) {
        fs::remove_all(staging, ignored);
        throw;
    } catch (const std::exception& error) {
        fs::remove_all(staging, ignored);
        throw ImportError::stageFailed(error.what());
    }

    // Filled by position, and five of the six fields are strings, so a changed field order in
    // GPTKImport would still compile and store values under the wrong keys.
    GPTKImport record{version,        iso8601::format(iso8601::Clock::now()), licenseAcceptedAt, fileName,
                      destination.string(), hasWindowsDLLs};
    // Written last, so that the record never names a library still being copied. When the copy
    // fails, the earlier record and the library it names stay in use.
    writeFileAtomically(metadataURL(), nlohmann::json(record).dump());
    report("==> Imported your D3DMetal " + version +
           " components. Halvorn will enable the per-game option only after a compatible executable runtime is "
           "present and validated.");
    return record;
}

void GPTKImporter::removeImport() {
    std::error_code ignored;
    // current.json lies inside this folder, so once it is gone currentImport() returns none
    // without further bookkeeping.
    fs::remove_all(KWPaths::gptk(), ignored);
}

fs::path GPTKImporter::metadataURL() { return KWPaths::gptk() / "current.json"; }

std::optional<GPTKImporter::GPTKImport> GPTKImporter::currentImport() {
    GPTKImport record;
    try {
        const auto bytes = readRecordFileIfPresent(metadataURL());
        if (!bytes) return std::nullopt; // nothing imported yet
        record = jsoncoding::decodeDocument<GPTKImport>(*bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const FileError&) {
        return std::nullopt;
    }
    const fs::path lib(record.libDir);
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as missing instead of
    // throwing. Checking the disk again catches a library deleted or moved after the import, which
    // the record alone would still claim.
    if (!fs::exists(lib / "external" / "D3DMetal.framework", error)) return std::nullopt;
    if (!fs::exists(lib / "external" / "libd3dshared.dylib", error)) return std::nullopt;
    return record;
}

} // namespace kw

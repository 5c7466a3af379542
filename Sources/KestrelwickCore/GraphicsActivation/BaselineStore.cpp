// The bottle's baseline: what stood at each destination before a stack first replaced it,
// with a content-named, write-once backup of every original.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/JSONCoding.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

bool isAcceptableDestination(std::string_view path) {
    if (!GraphicsComponentStore::isSafeArchiveEntry(path)) return false;
    const std::string folded = foldedPath(path);
    return folded.rfind(system32Prefix, 0) == 0 || folded.rfind(syswow64Prefix, 0) == 0;
}

bool isBaselineRestored(const Bottle& bottle) {
    const fs::path graphics = graphicsFolder(bottle);
    return !itemExists(graphics / "activation.json") && !itemExists(graphics / "activation-journal.json");
}

BaselineIndex decodeBaseline(const std::string& bytes, const Bottle& bottle) {
    try {
        BaselineIndex index = jsoncoding::decodeDocument<BaselineIndex>(bytes);
        std::set<std::string> seen;
        bool duplicate = false;
        for (const auto& entry : index.entries) duplicate = !seen.insert(entry.destinationRelativePath).second || duplicate;
        if (index.schemaVersion != 1 || duplicate)
            throw GraphicsStackActivatorError::invalidBaseline("unsupported schema or duplicate destination");
        const fs::path graphics = graphicsFolder(bottle);
        for (const auto& entry : index.entries) {
            const auto& path = entry.destinationRelativePath;
            if (!isAcceptableDestination(path))
                throw GraphicsStackActivatorError::invalidBaseline("unsafe destination " + path);
            if (entry.backupRelativePath) {
                if (!entry.originalSHA256)
                    throw GraphicsStackActivatorError::invalidBaseline("incomplete absent/file state for " + path);
                const fs::path backup = graphics / *entry.backupRelativePath;
                validateRegularFile(backup, graphics);
                if (fileSHA256(backup) != *entry.originalSHA256)
                    throw GraphicsStackActivatorError::invalidBaseline("backup changed for " + path);
            } else if (entry.originalSHA256 || entry.originalByteCount) {
                throw GraphicsStackActivatorError::invalidBaseline("incomplete absent/file state for " + path);
            }
        }
        return index;
    } catch (const DecodingError& error) {
        throw GraphicsStackActivatorError::invalidBaseline(error.description());
    } catch (const FileError& error) {
        throw GraphicsStackActivatorError::invalidBaseline(error.description());
    } catch (const fs::filesystem_error& error) {
        throw GraphicsStackActivatorError::invalidBaseline(errorText(error));
    }
}

void ensureBaselineEntry(const std::string& path, const Bottle& bottle, BaselineIndex& baseline, bool persistIndex) {
    for (const auto& entry : baseline.entries)
        if (entry.destinationRelativePath == path) return;
    if (!isAcceptableDestination(path)) throw GraphicsStackActivatorError::unsafeBottleItem(path);
    BaselineEntry entry{path, std::nullopt, std::nullopt, std::nullopt};
    const fs::path destination = bottle.prefix / path;
    if (itemExists(destination)) {
        validateRegularFile(destination, bottle.prefix);
        const std::string digest = fileSHA256(destination);
        const int64_t size = fileSize(destination);
        if (size < 0) throw GraphicsStackActivatorError::invalidBaseline("could not measure " + path);
        const fs::path graphics = graphicsFolder(bottle);
        const std::string backupRelative = "baseline/files/" + digest + "-" + fs::path(path).filename().string();
        const fs::path backup = graphics / backupRelative;
        if (entryExists(backup)) {
            validateRegularFile(backup, graphics);
            if (fileSHA256(backup) != digest)
                throw GraphicsStackActivatorError::invalidBaseline("backup-name collision for " + path);
        } else {
            publishFileAtomically(destination, backup, graphics);
            validateRegularFile(backup, graphics);
            if (fileSHA256(backup) != digest)
                throw GraphicsStackActivatorError::invalidBaseline("backup verification failed for " + path);
        }
        entry = BaselineEntry{path, size, digest, backupRelative};
    }
    baseline.entries.push_back(std::move(entry));
    std::stable_sort(baseline.entries.begin(), baseline.entries.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    if (persistIndex) writeAtomically(graphicsFolder(bottle) / "baseline.json", encodedJSONData(baseline));
}

std::vector<WineD3DBaselineEvidenceEntry> wineD3DBaselineEvidence(const std::string& baselineBytes,
                                                                  const Bottle& bottle) {
    std::vector<WineD3DBaselineEvidenceEntry> result;
    for (const auto& entry : decodeBaseline(baselineBytes, bottle).entries)
        result.push_back({entry.destinationRelativePath, entry.originalByteCount, entry.originalSHA256});
    return result;
}

} // namespace kw::GraphicsStackActivator

/*
 * Decides whether a pinned component is intact on disk by comparing its receipt with the payload
 * folder. statusUnlocked decodes the receipt and hands it to validateReceipt, which checks it
 * against the manifest, has fileRecords walk and hash the payload, and compares the two lists. The
 * checks report failure by throwing, and statusUnlocked turns those exceptions into an invalid
 * status. Status checks and removal share one recursive lock, which statusUnlocked expects its
 * caller to hold. Manifest rows have their own checks, which read nothing from disk.
 */
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TreeWalk.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <cctype>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsComponentStore {

namespace {

// The scheme of an address as written before its first ":" (none when it has no valid one).
std::string schemeOf(const std::string& address) {
    // For "https:x" the colon is at index 5 and the result is "https". Both ":x" and "1a:x" give
    // an empty string, the first for its empty scheme and the second because a scheme must start
    // with a letter.
    const size_t colon = address.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    const std::string scheme = address.substr(0, colon);
    // The cast is needed because std::isalpha and std::isalnum are undefined for negative values,
    // which a non-ASCII byte has where char is signed.
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    return scheme;
}

// The comparison is exact and schemeOf keeps the case as written, so "HTTPS:x" is refused.
bool isHTTPS(const std::string& address) { return schemeOf(address) == "https"; }

// Lower case only, unlike the digests below, which normalizeSHA256 takes in either case. One "A"
// among the 40 characters is enough to refuse the text.
bool isLowerHexCommit(const std::string& text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isAcceptedDigest(const std::string& text) { return normalizeSHA256(text).has_value(); }

} // namespace

std::recursive_mutex& installLock() {
    // A function-local static is built on the first call, and the language makes that thread-safe,
    // so the lock does not depend on the order in which other statics are initialized.
    static std::recursive_mutex lock;
    return lock;
}

fs::path componentRoot(GraphicsComponentID id) { return KWPaths::runtime() / "Components" / toString(id); }

// The folder name follows the pinned version. After the pin moves from "1" to "2", status and
// remove look only at folder "2" and leave "1" alone. Throws when the table has no row for the id.
fs::path versionRoot(GraphicsComponentID id) { return componentRoot(id) / manifest(id).version; }

fs::path payloadPath(GraphicsComponentID id) { return versionRoot(id) / "payload"; }

fs::path receiptPath(GraphicsComponentID id) { return versionRoot(id) / "receipt.json"; }

fs::path archiveCachePath(GraphicsComponentID id) {
    const GraphicsComponentManifest& row = manifest(id);
    return KWPaths::downloads() / "Components" / toString(id) / row.version / row.archiveFileName;
}

GraphicsComponentStatus status(GraphicsComponentID id) {
    std::lock_guard guard(installLock());
    return statusUnlocked(id);
}

GraphicsComponentStatus statusUnlocked(GraphicsComponentID id) {
    // The outer try also covers versionRoot and manifest, which throw for an id without a row, so
    // that case ends as an invalid status too.
    try {
        std::error_code error;
        // Only a missing version folder counts as not installed. A folder that exists without a
        // receipt goes on and ends as invalid.
        if (!fs::exists(versionRoot(id), error)) return GraphicsComponentStatus::notInstalled();

        static const std::string unreadable = "missing or unreadable receipt.json";
        GraphicsComponentReceipt receipt;
        // Read and decode failures share one fixed reason. Failures from validateReceipt are
        // outside this block and keep their own text through the outer catch.
        try {
            receipt = jsoncoding::decodeDocument<GraphicsComponentReceipt>(readRecordFile(receiptPath(id), 16 * 1024 * 1024));
        } catch (const DecodingError&) {
            return GraphicsComponentStatus::invalid(unreadable);
        } catch (const FileError&) {
            return GraphicsComponentStatus::invalid(unreadable);
        }
        const fs::path payload = payloadPath(id);
        validateReceipt(receipt, manifest(id), payload);
        return GraphicsComponentStatus::installed(std::move(receipt), payload);
    } catch (const std::exception& error) {
        return GraphicsComponentStatus::invalid(error.what());
    }
}

// The receipt's own fields are checked first, so a wrong schema, version or provenance is refused
// before a single payload file is hashed.
void validateReceipt(const GraphicsComponentReceipt& receipt, const GraphicsComponentManifest& manifest,
                     const fs::path& payload) {
    using Error = GraphicsComponentStoreError;
    if (receipt.schemaVersion != GraphicsComponentReceipt::currentSchemaVersion) {
        throw Error::invalidReceipt("unsupported schema " + std::to_string(receipt.schemaVersion));
    }
    if (receipt.componentID != manifest.id || receipt.version != manifest.version) {
        throw Error::invalidReceipt("component ID or version does not match the pinned manifest");
    }
    if (receipt.provenance != manifest.provenance) {
        throw Error::invalidReceipt("upstream provenance does not match the pinned manifest");
    }
    if (receipt.installedAt.empty()) throw Error::invalidReceipt("installation timestamp is empty");
    if (receipt.files.empty()) throw Error::invalidReceipt("file list is empty");
    for (const auto& record : receipt.files) {
        // Digests pass here in whatever form normalizeSHA256 accepts, but the comparison with the
        // payload below is on exact text, so a matching receipt must spell them as hexOfFiles
        // does.
        if (!isSafeArchiveEntry(record.relativePath) || record.byteCount < 0 || !isAcceptedDigest(record.sha256)) {
            throw Error::invalidReceipt("invalid file record for " + record.relativePath);
        }
    }
    // A repeated path could not match the payload list anyway, since the walk yields each file
    // once. Testing it beforehand gives the failure its own message.
    std::set<std::string> paths;
    for (const auto& record : receipt.files) {
        if (!paths.insert(record.relativePath).second) throw Error::invalidReceipt("duplicate file paths");
    }

    const std::vector<GraphicsComponentFileRecord> current = fileRecords(payload);
    // Vector equality goes position by position, so a copy is sorted the way fileRecords sorts its
    // result. A receipt listing "b" then "a" still matches a payload holding "a" and "b".
    std::vector<GraphicsComponentFileRecord> recorded = receipt.files;
    std::sort(recorded.begin(), recorded.end(),
              [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    if (current != recorded) throw Error::invalidReceipt("payload bytes or file list changed after installation");
    // A receipt can agree with its payload while both lack a file the manifest demands, so this
    // check is still needed after the comparison.
    validateRequiredFiles(manifest, current);
}

std::vector<GraphicsComponentFileRecord> fileRecords(const fs::path& payload) {
    using Error = GraphicsComponentStoreError;
    // A link in place of the payload folder would let the receipt vouch for files elsewhere.
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(payload, error))) throw Error::invalidReceipt("payload directory is missing");

    // The closing slash keeps a sibling from passing the prefix test: "/x/payload2/f" starts with
    // "/x/payload" but not with "/x/payload/". It also makes substr yield "a/b" for
    // "/x/payload/a/b", without a leading slash.
    std::string rootText = files::absolute(payload).lexically_normal().string();
    if (rootText.empty() || rootText.back() != '/') rootText += '/';

    // The walk judges every entry first; the regular files are hashed afterwards, several at a
    // time, since hashing is what a status check spends its time on.
    std::vector<GraphicsComponentFileRecord> records;
    // Filled in step with records: files[i] is the path whose digest belongs in records[i].
    std::vector<fs::path> files;
    bool visited = false;
    const auto judge = [&](const fs::path& entry) {
        visited = true;
        const std::string entryText = files::absolute(entry).lexically_normal().string();
        if (!entryText.starts_with(rootText)) throw Error::unsafeExtractedItem(entryText);
        const std::string relative = entryText.substr(rootText.size());
        if (!isSafeArchiveEntry(relative)) throw Error::unsafeExtractedItem(relative);

        // The status is that of the entry itself, not of a link's target, so a link reaches the
        // symlink case below and is not recorded as a regular file.
        const fs::file_status info = files::symlinkStatus(entry); // throws the file system's error
        switch (info.type()) {
        case fs::file_type::directory:
            break;
        case fs::file_type::regular: {
            const auto size = static_cast<int64_t>(files::fileSize(entry));
            records.push_back({relative, size, {}});
            files.push_back(entry);
            break;
        }
        case fs::file_type::symlink:
            // Links may stay inside the payload; they are never recorded.
            if (!isSafeArchiveEntry(files::readSymlink(entry).string())) throw Error::unsafeExtractedItem(relative);
            break;
        default: // sockets, devices, pipes and types the system does not name
            throw Error::unsafeExtractedItem(relative);
        }
    };
    try {
        walkTree(payload, [&](const TreeEntry& item) { judge(item.path); });
    } catch (const TreeWalkError& error) {
        // An entry that cannot be told is judged as any other (its status fails). A folder that
        // cannot be read ends the walk and what was seen so far is the inventory, unless nothing
        // of the payload could be read.
        if (error.step() == TreeWalkError::Step::inspect) judge(error.path());
        else if (!visited) throw Error::invalidReceipt("payload cannot be enumerated");
    }

    // Up to eight threads hash whole files side by side.
    const std::vector<std::string> digests = sha256::hexOfFiles(files, 8);
    // Digests come back in the order of files, so they must be assigned before records is sorted.
    // Sorting first would attach them to the wrong paths.
    for (size_t i = 0; i < records.size(); ++i) records[i].sha256 = digests[i];
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.relativePath < b.relativePath; });
    return records;
}

void validateRequiredFiles(const GraphicsComponentManifest& manifest,
                           const std::vector<GraphicsComponentFileRecord>& records) {
    // Matching is by exact path text, and the loop follows the manifest's order, so the error
    // names the first missing file in that order.
    std::set<std::string> present;
    for (const auto& record : records) present.insert(record.relativePath);
    for (const auto& required : manifest.requiredFiles) {
        if (!present.contains(required)) {
            throw GraphicsComponentStoreError::missingExpectedFile(manifest.displayName, required);
        }
    }
}

void validateManifest(const GraphicsComponentManifest& manifest) {
    const GraphicsComponentProvenance& provenance = manifest.provenance;
    // All rules fold into one flag, so the error names the component but not the rule it broke. An
    // absent archiveByteCount is accepted, while a present one must be above zero; the || keeps
    // the empty optional from being dereferenced.
    const bool valid =
        isHTTPS(provenance.releaseAssetURL) && isHTTPS(provenance.repositoryURL) &&
        provenance.releaseVersion == manifest.version && isAcceptedDigest(provenance.archiveSHA256) &&
        (!provenance.archiveByteCount || *provenance.archiveByteCount > 0) && !manifest.requiredFiles.empty() &&
        std::all_of(manifest.requiredFiles.begin(), manifest.requiredFiles.end(),
                    [](const std::string& path) { return isSafeArchiveEntry(path); }) &&
        validateSourceBuild(provenance.sourceBuild);
    if (!valid) throw GraphicsComponentStoreError::invalidManifest(toString(manifest.id));
}

bool validateSourceBuild(const std::optional<GraphicsComponentSourceBuildProvenance>& sourceBuild) {
    // No source-build record is valid. Once there is one, every field tested below has to pass, as
    // a partly filled record is refused.
    if (!sourceBuild) return true;
    const auto& build = *sourceBuild;
    return isLowerHexCommit(build.sourceCommit) && isHTTPS(build.sourceArchiveURL) &&
           isAcceptedDigest(build.sourceArchiveSHA256) && build.sourceArchiveByteCount > 0 &&
           !build.targetRuntimeIdentifier.empty() && isAcceptedDigest(build.targetWineSHA256) &&
           isAcceptedDigest(build.targetWineserverSHA256) && isAcceptedDigest(build.targetNTDLLSHA256) &&
           isAcceptedDigest(build.buildRecipeSHA256);
}

void remove(GraphicsComponentID id) {
    std::lock_guard guard(installLock());
    const fs::path folder = versionRoot(id);
    std::error_code error;
    // symlink_status does not follow links, so a dangling link in place of the folder still counts
    // as present and is removed. When nothing is there the call does nothing.
    if (fs::exists(fs::symlink_status(folder, error))) files::removeAll(folder);
}

} // namespace kw::GraphicsComponentStore

/*
 * Lets component tests point manifest rows at archives of their own and compare folders as plain
 * text. The guard keeps a copy of the manifest table, changes that copy and installs it whole
 * after each pin; its destructor hands the store empty values. The two listing functions only read
 * the disk.
 */
#include "Support/ComponentFixtures.hpp"

#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentArchive.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/TempDir.hpp"

#include <system_error>

namespace kw::test {

namespace fs = std::filesystem;

ScopedComponentTable::ScopedComponentTable() : table_(GraphicsComponentStore::manifests()) {
    GraphicsComponentStore::replaceManifests(table_);
    GraphicsComponentStore::replaceZstandardDecoderLookup([] { return std::optional<fs::path>("/usr/bin/zstd"); });
}

ScopedComponentTable::~ScopedComponentTable() {
    // No earlier table was saved to put back, so one guard should be alive at a time.
    GraphicsComponentStore::replaceManifests(std::nullopt);
    GraphicsComponentStore::replaceZstandardDecoderLookup({});
}

void ScopedComponentTable::pin(GraphicsComponentID id, const std::string& archive,
                               GraphicsComponentArchiveFormat format, const std::string& releaseAssetURL,
                               std::vector<std::string> requiredFiles) {
    for (auto& row : table_) {
        // An id without a row changes nothing. Ids are expected once, as requiredFiles is moved
        // into the matching row.
        if (row.id != id) continue;
        row.archiveFormat = format;
        row.provenance.archiveSHA256 = sha256::hex(archive);
        // A row with neither a byte count nor a source build stays without a count.
        if (row.provenance.archiveByteCount || row.provenance.sourceBuild) {
            row.provenance.archiveByteCount = static_cast<int64_t>(archive.size());
        }
        row.provenance.releaseAssetURL = releaseAssetURL;
        row.requiredFiles = std::move(requiredFiles);
    }
    GraphicsComponentStore::replaceManifests(table_);
}

std::map<std::string, std::string> treeSnapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    // A root that is a file gives an empty map too.
    if (!fs::is_directory(root, error)) return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        // Looks at the entry itself, so a link to a folder is noted as a link.
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            tree[relative] = "l:" + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            tree[relative] = "d";
        } else if (fs::is_regular_file(status)) {
            // The prefix keeps a file holding "d", noted as "f:d", apart from a folder.
            tree[relative] = "f:" + slurp(it->path());
        } else {
            tree[relative] = "?";
        }
    }
    return tree;
}

std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder sets the error and gives an empty list; names come in the directory's own
    // order, unsorted.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

} // namespace kw::test

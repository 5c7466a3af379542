#pragma once

#include "GraphicsComponents/GraphicsComponentManifest.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"
#include "GraphicsComponents/GraphicsComponentStoreError.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The store of installed graphics components beneath the support folder:
//   Runtime/Components/<id>/<version>/payload/       the unpacked archive
//   Runtime/Components/<id>/<version>/receipt.json   every payload file with size and digest
//   Downloads/Components/<id>/<version>/<archive>     the cached download
// Nothing here caches: every status is worked out from disk again.
namespace GraphicsComponentStore {

// The pinned table, in GraphicsComponentID order; built once, then only read.
const std::vector<GraphicsComponentManifest>& manifests();
// Throws GraphicsComponentStoreError::invalidManifest when the table has no row for `id`.
const GraphicsComponentManifest& manifest(GraphicsComponentID id);
// Replaces the table (none: the pinned one again). For tests only; call it while no install or
// status check runs. Every id must keep exactly one row.
void replaceManifests(std::optional<std::vector<GraphicsComponentManifest>> table);

// The one process-wide recursive lock of the store. Installation, removal and every
// status check hold it; the same thread may take it again.
std::recursive_mutex& installLock();

// Paths beneath the support folder (KWPaths::appSupport()); pure arithmetic, create nothing.
std::filesystem::path componentRoot(GraphicsComponentID id);
std::filesystem::path versionRoot(GraphicsComponentID id);
std::filesystem::path payloadPath(GraphicsComponentID id);
std::filesystem::path receiptPath(GraphicsComponentID id);
std::filesystem::path archiveCachePath(GraphicsComponentID id);

// Takes installLock for the whole check (which hashes every payload file). Never throws
// and never changes anything on disk. Blocking; any thread.
GraphicsComponentStatus status(GraphicsComponentID id);
// The same check for a caller that already holds installLock.
GraphicsComponentStatus statusUnlocked(GraphicsComponentID id);

// Throws GraphicsComponentStoreError or std::filesystem::filesystem_error / kw::FileError.
void validateReceipt(const GraphicsComponentReceipt& receipt, const GraphicsComponentManifest& manifest,
                     const std::filesystem::path& payload);
// Every regular file beneath the payload folder, sorted by relative path. Symbolic links
// whose target stays inside are skipped; anything else unsafe throws unsafeExtractedItem.
std::vector<GraphicsComponentFileRecord> fileRecords(const std::filesystem::path& payload);
// Throws missingExpectedFile for the first required file the records lack.
void validateRequiredFiles(const GraphicsComponentManifest& manifest,
                           const std::vector<GraphicsComponentFileRecord>& records);
// Throws invalidManifest when a pinned row breaks the manifest rules.
void validateManifest(const GraphicsComponentManifest& manifest);
bool validateSourceBuild(const std::optional<GraphicsComponentSourceBuildProvenance>& sourceBuild);

// Removes the pinned version's folder under installLock; other versions and the cache
// stay. Throws the file system's error.
void remove(GraphicsComponentID id);

// Digest and path helpers shared by the whole system; stateless, any thread.

// Lower-case hex SHA-256 of a file, streamed in 1 MiB blocks. Throws kw::FileError when
// the file cannot be opened or read (a folder, a missing file).
std::string sha256(const std::filesystem::path& file);
// Canonical form of a digest written by a person, a server or an older receipt: 64 hex
// digits in any case, optionally after one "sha256:" (any case), with surrounding white
// space. None for anything else.
std::optional<std::string> normalizeSHA256(std::string_view text);
// Returns the file's digest when it matches `expected`; throws invalidExpectedSHA256
// (before reading) or checksumMismatch (naming the file by its name), or the read error.
std::string verifySHA256(const std::filesystem::path& file, const std::string& expected);
// True for a non-empty relative path (either slash) without control characters, a leading
// slash, a drive prefix or a ".." component.
bool isSafeArchiveEntry(std::string_view path);

} // namespace GraphicsComponentStore

} // namespace kw

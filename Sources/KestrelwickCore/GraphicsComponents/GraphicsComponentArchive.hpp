#pragma once

#include "Foundation/ShellRunner.hpp"
#include "GraphicsComponents/GraphicsComponentManifest.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The file-system side of a component install: running tar over a component archive, checking
// its listing before anything is unpacked, writing receipts, and putting a finished staging
// folder in place of the version folder. Called by the install with the store's lock held;
// blocking, no state of their own.
namespace kw::GraphicsComponentStore {

// The system's tar; every component archive is listed and unpacked with it.
std::filesystem::path tarExecutable();

// Where the application's own Zstandard decoder is looked up ("zstd" among the resources). Tests
// replace the lookup; an empty function puts the resource lookup back.
using DecoderLookup = std::function<std::optional<std::filesystem::path>()>;
void replaceZstandardDecoderLookup(DecoderLookup lookup);

// Runs tar with `arguments` unchanged. A ".tar.zst" archive runs with PATH set to the decoder's
// folder + ":/usr/bin:/bin" so that tar finds the shipped decoder first; the other formats keep
// the application's environment. Output lines also go to `onLine` as tar prints them. A non-zero
// exit is returned, not thrown. Throws bundledZstandardDecoderMissing (before tar starts) or
// ShellError.
ShellResult runTar(const std::vector<std::string>& arguments, GraphicsComponentArchiveFormat format,
                   const std::function<void(const std::string&)>& onLine = {});

// Lists the archive and judges every entry before anything is unpacked: names, where every link
// leads through the archive's own links, nothing written through a link, hard links only to
// earlier files, no devices or pipes. Throws archiveListingFailed, emptyArchive,
// unsafeArchiveEntry (the first refused entry as listed) and what runTar throws.
void inspectArchive(const std::filesystem::path& archive, GraphicsComponentArchiveFormat format);

// Throws emptyArchive ("archive") for an empty list, else unsafeArchiveEntry for the first entry
// that is not a safe relative path.
void validateArchiveEntries(const std::vector<std::string>& entries);

// Pretty-printed, keys sorted, slashes not escaped.
std::string encodeReceipt(const nlohmann::json& receipt);

// Puts `staging` at `versionFolder` in one step: an exchange when the version folder exists (the
// replaced copy then moves to ".previous-<UUID>" beside it, whose path is returned), else a rename
// that refuses to replace anything. Throws publishFailed and changes nothing when the rename fails.
std::optional<std::filesystem::path> publish(const std::filesystem::path& staging,
                                             const std::filesystem::path& versionFolder);

} // namespace kw::GraphicsComponentStore

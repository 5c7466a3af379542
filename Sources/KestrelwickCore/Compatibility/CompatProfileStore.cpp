// The profile store: the catalog and the user's Profiles folder, read afresh on every call.

#include "Compatibility/CompatProfile.hpp"

#include "Foundation/DecodingError.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/SHA256.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool isProfileFileName(const fs::path& entry) { return entry.extension() == ".json"; }

std::optional<CompatProfile> decodeProfile(const std::string& bytes) {
    const json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    try {
        return document.get<CompatProfile>();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Calls `visit` with each decodable profile directly inside `folder`, in listing order, until it
// returns false. Unlistable folders and unreadable or undecodable files are skipped silently.
void forEachProfile(const fs::path& folder, const std::function<bool(CompatProfile&&)>& visit) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return;
        const fs::path path = entries->path();
        if (!isProfileFileName(path)) continue;
        std::string bytes;
        try {
            bytes = readRecordFile(path);
        } catch (const std::exception&) {
            continue;
        }
        auto profile = decodeProfile(bytes);
        if (profile && !visit(std::move(*profile))) return;
    }
}

std::optional<CompatProfile> firstProfile(std::int64_t appID, const std::vector<fs::path>& folders) {
    std::optional<CompatProfile> found;
    for (const auto& folder : folders) {
        forEachProfile(folder, [&](CompatProfile&& profile) {
            if (profile.steamAppID != appID) return true;
            found = std::move(profile);
            return false;
        });
        if (found) break;
    }
    return found;
}

std::optional<std::string> recordBytesOf(const fs::path& file) {
    try {
        return readRecordFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::map<std::string, std::string> readManifest(const fs::path& file) {
    std::map<std::string, std::string> manifest;
    try {
        const auto bytes = readRecordFileIfPresent(file);  // none before the first seeding
        if (!bytes) return {};
        const json document = json::parse(*bytes, nullptr, false);
        if (!document.is_object()) return {};
        for (const auto& [name, digest] : document.items()) {
            if (!digest.is_string()) return {};
            manifest.emplace(name, digest.get<std::string>());
        }
    } catch (const std::exception&) {
        return {};
    }
    return manifest;
}

// Writes one file of the store. Replacement goes through the atomic writer so that a crash
// cannot leave a torn profile or manifest behind (a torn copy would never be refreshed again).
bool writeQuietly(const fs::path& file, const std::string& bytes) {
    try {
        writeFileAtomically(file, bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::vector<fs::path> CompatProfile::searchDirs() {
    std::vector<fs::path> dirs;
    if (auto catalog = KWResources::bundledCatalogDir()) dirs.push_back(*catalog);
    dirs.push_back(KWPaths::profiles());
    return dirs;
}

std::optional<CompatProfile> CompatProfile::find(std::int64_t appID) { return find(appID, searchDirs()); }

std::optional<CompatProfile> CompatProfile::find(std::int64_t appID, const std::vector<fs::path>& dirs) {
    return firstProfile(appID, dirs);
}

std::optional<CompatProfile> CompatProfile::findBundled(std::int64_t appID) {
    return findBundled(appID, KWResources::bundledCatalogDir());
}

std::optional<CompatProfile> CompatProfile::findBundled(std::int64_t appID, const std::optional<fs::path>& catalogDir) {
    if (!catalogDir) return std::nullopt;
    return firstProfile(appID, {*catalogDir});
}

std::vector<CompatProfile> CompatProfile::all() { return all(searchDirs()); }

std::vector<CompatProfile> CompatProfile::all(const std::vector<fs::path>& dirs) {
    // Later folders first, so that the earliest folder (the catalog) has the last word.
    std::map<std::int64_t, CompatProfile> byID;
    for (auto folder = dirs.rbegin(); folder != dirs.rend(); ++folder)
        forEachProfile(*folder, [&](CompatProfile&& profile) {
            const auto id = profile.steamAppID;
            byID.insert_or_assign(id, std::move(profile));
            return true;
        });
    std::vector<CompatProfile> profiles;
    profiles.reserve(byID.size());
    for (auto& entry : byID) profiles.push_back(std::move(entry.second));
    std::stable_sort(profiles.begin(), profiles.end(), [](const CompatProfile& a, const CompatProfile& b) {
        return unicode::localizedCaseInsensitiveCompare(a.title, b.title) < 0;
    });
    return profiles;
}

CompatProfile CompatProfile::load(const fs::path& file) {
    const std::string bytes = readRecordFile(file);
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded())
        throw DecodingError(DecodingError::Case::dataCorrupted, "", "the given data was not valid JSON.");
    return document.get<CompatProfile>();
}

std::string CompatProfile::fileName() const {
    return unicode::slug(title) + "-" + std::to_string(steamAppID) + ".json";
}

void CompatProfile::save(const fs::path& folder) const {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FileError(folder, error.message(), "create");
    const json document = *this;
    std::string bytes;
    try {
        bytes = document.dump(2);
    } catch (const json::exception&) {
        throw FileError(folder / fileName(), "a value is not valid UTF-8 text");
    }
    writeFileAtomically(folder / fileName(), bytes);
}

int CompatProfile::seedBundledCatalog() { return seedBundledCatalog(KWResources::bundledCatalogDir(), KWPaths::profiles()); }

int CompatProfile::seedBundledCatalog(const std::optional<fs::path>& catalogDir, const fs::path& profilesDir) {
    if (!catalogDir) return 0;
    std::error_code error;
    fs::directory_iterator entries(*catalogDir, error);
    if (error) return 0;

    fs::create_directories(profilesDir, error); // a failure shows up as failed writes below
    const fs::path manifestFile = profilesDir / seedingManifestName;
    auto manifest = readManifest(manifestFile);

    int written = 0;
    for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        const fs::path source = entries->path();
        if (!isProfileFileName(source)) continue;
        std::string bytes;
        try {
            bytes = readRecordFile(source);
        } catch (const std::exception&) {
            continue;
        }
        const std::string name = source.filename().string();
        const fs::path target = profilesDir / name;

        std::error_code existsError;
        const bool targetExists = fs::exists(fs::symlink_status(target, existsError));
        if (targetExists) {
            // A copy that reads as the catalog's file is left alone whatever the manifest says: the
            // usual case at every start, told without a digest (and without loading libcrypto).
            const auto current = recordBytesOf(target);
            if (!current || *current == bytes) continue;
            const auto recorded = manifest.find(name);
            // Leave the copy alone unless it is exactly what seeding last wrote (the catalog has
            // moved on: the copy differs from it).
            if (recorded == manifest.end() || sha256::hex(*current) != recorded->second) continue;
        }
        const std::string digest = sha256::hex(bytes);
        if (!writeQuietly(target, bytes)) continue;
        ++written;
        manifest[name] = digest;
    }

    // A catalog file name that is not UTF-8 cannot be encoded; the manifest is then left as it was.
    try {
        writeQuietly(manifestFile, json(manifest).dump());
    } catch (const json::exception&) {
    }
    return written;
}

} // namespace kw

#include "Steam/GameLibrarySnapshot.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Compatibility/UniversalCompat.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Steam/SteamLibrary.hpp"
#include "Steam/SteamManifestMemo.hpp"
#include "Steam/SteamText.hpp"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

namespace kw::GameLibrarySnapshot {

namespace fs = std::filesystem;

namespace {

constexpr const char* libraryFolderIssue = "Could not read a Steam library folder.";

std::string manifestIssue(std::string_view name) {
    return "Could not read Steam's installed-game record (" + std::string(name) + ").";
}

bool isNonGame(int64_t appID) { return UniversalCompat::nonGameAppIDs().count(appID) > 0; }

bool isRefusedInstallDir(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\\') != std::string::npos;
}

bool isManifestName(std::string_view name) {
    return name.starts_with("appmanifest_") && name.ends_with(".acf");
}

// The names of the plain folders in a library's "common" folder, read in one listing so that a
// scan need not look at each game's folder on its own. Links and entries of unknown type are
// left out: whether they are folders is asked of the file system, as are "." and "..", which no
// game's folder is named. Sorted.
SteamManifestMemo::Listing plainFolderNames(const fs::path& steamapps) {
    SteamManifestMemo::Listing names;
    DIR* folder = ::opendir((steamapps / "common").c_str());
    if (!folder) return names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (entry->d_type == DT_DIR && name != "." && name != "..") names.add(name);
    }
    ::closedir(folder);
    names.sort();
    return names;
}

// What a manifest's text says about a game; none when it names no usable game (the kind is
// then left for the caller to tell).
std::optional<SteamManifestFacts> manifestGameFacts(std::string_view text) {
    const auto appIDText = SteamText::value(text, "appid");
    const auto appID = appIDText ? SteamText::integer(*appIDText) : std::nullopt;
    if (!appID || *appID <= 0 || isNonGame(*appID)) return std::nullopt;

    const auto installDir = SteamText::value(text, "installdir");
    if (!installDir || isRefusedInstallDir(*installDir)) return std::nullopt;

    const auto stateText = SteamText::value(text, "StateFlags");
    const auto stateFlags = stateText ? SteamText::integer(*stateText) : std::nullopt;
    if (!stateFlags || *stateFlags < 0) return std::nullopt;

    SteamManifestFacts facts;
    facts.kind = SteamManifestFacts::Kind::game;
    facts.appID = *appID;
    facts.installDir = *installDir;
    facts.stateFlags = *stateFlags;
    if (const auto total = SteamText::value(text, "BytesToDownload"))
        if (const auto bytes = SteamText::integer(*total); bytes && *bytes > 0) facts.totalBytes = bytes;
    if (const auto done = SteamText::value(text, "BytesDownloaded"))
        if (const auto bytes = SteamText::integer(*done); bytes && *bytes >= 0) facts.downloadedBytes = bytes;
    facts.title = SteamText::value(text, "name").value_or("App " + std::to_string(*appID));
    return facts;
}

// What the bytes of the manifest file `name` say: a game only when the file is named after it.
SteamManifestFacts manifestFileFacts(const std::string& bytes, std::string_view name) {
    if (!SteamText::isValidUTF8(bytes)) return {};
    if (auto facts = manifestGameFacts(bytes); facts && name == "appmanifest_" + std::to_string(facts->appID) + ".acf")
        return *facts;
    // Tools Steam installs beside the games are no games, and no fault either.
    const auto appID = SteamText::value(bytes, "appid");
    SteamManifestFacts facts;
    if (const auto id = appID ? SteamText::integer(*appID) : std::nullopt; id && isNonGame(*id))
        facts.kind = SteamManifestFacts::Kind::tool;
    return facts;
}

// The observation of a game's facts, its folder being there or not; its title is left to the caller.
LibraryInstallObservation manifestObservation(const SteamManifestFacts& facts, const fs::path& steamapps, bool isFolder) {
    LibraryInstallObservation observation;
    // steamapps / "common" / installDir (a plain name), made in one block of its exact size.
    static constexpr std::string_view common = "common/";
    const std::string& folder = steamapps.native();
    const bool separated = folder.empty() || folder.back() == '/';
    std::string location;
    location.reserve(folder.size() + (separated ? 0 : 1) + common.size() + facts.installDir.size());
    location.append(folder);
    if (!separated) location.push_back('/');
    location.append(common).append(facts.installDir);
    observation.location = std::move(location);
    observation.totalBytes = facts.totalBytes;
    observation.downloadedBytes = facts.downloadedBytes;
    observation.sourceID = "steam:" + std::to_string(facts.appID);
    observation.installed = (facts.stateFlags & 4) != 0 && isFolder;
    observation.downloading = facts.stateFlags != 4 && (observation.totalBytes || (facts.stateFlags & 2) != 0);
    return observation;
}

// Whether the game's folder is there now: from the listing of "common", else asked of the file system.
bool hasGameFolder(const LibraryInstallObservation& observation, const std::string& installDir,
                   const SteamManifestMemo::Listing* plainFolders) {
    std::error_code ec;
    return (plainFolders && plainFolders->contains(installDir)) || fs::is_directory(observation.location, ec);
}

// What a scan made of one manifest: its facts, none when the file went while the folder was
// read; and when it was read anew with a memo, what the memo is to keep once the folder is done.
struct ManifestRead {
    std::optional<SteamManifestFacts> facts;
    std::optional<SteamManifestMemo::Identity> fresh;
    int64_t startedAt = 0;
};

// The facts of the manifest `names[index]` of `folder`. With a memo, a file whose identity is
// unchanged since it was last read is not read again; with the folder open (`opened`, or -1),
// its identity is asked there. Throws as LibraryMetadataReader::data does.
ManifestRead manifestRead(const fs::path& folder, const SteamManifestMemo::Listing& names, size_t index,
                          const std::optional<fs::path>& beneath, const SteamManifestMemo* memo, int opened) {
    const std::string_view name = names[index];
    if (!memo) {
        const auto bytes = LibraryMetadataReader::data(folder / name, fileLimit, beneath);
        if (!bytes) return {};
        return {manifestFileFacts(*bytes, name), std::nullopt};
    }
    const int64_t startedAt = SteamManifestMemo::inspectionStarts();
    const auto pathOf = [&] { return beneath ? LauncherWorkspace::checked(folder / name, *beneath) : folder / name; };
    // With the folder open, a known record is answered without making its path.
    std::optional<fs::path> path;
    if (opened < 0) path = pathOf();
    const auto identity = path ? SteamManifestMemo::identity(*path) : SteamManifestMemo::identity(opened, names.c_str(index));
    if (identity)
        if (auto known = memo->known(folder, name, *identity)) return {std::move(known), std::nullopt};
    if (!path) path = pathOf();
    const auto bytes = LibraryMetadataReader::data(*path, fileLimit);
    if (!bytes) return {};
    return {manifestFileFacts(*bytes, name), identity, startedAt};
}

} // namespace

std::optional<LibraryInstallObservation> steamManifest(std::string_view text, const fs::path& steamapps) {
    const auto facts = manifestGameFacts(text);
    if (!facts) return std::nullopt;
    auto observation = manifestObservation(*facts, steamapps, true);
    observation.title = facts->title;
    observation.installed = observation.installed && hasGameFolder(observation, facts->installDir, nullptr);
    return observation;
}

LibraryInstallScan steamScan(const Bottle& bottle, const std::optional<fs::path>& mainSteamapps,
                             const std::optional<fs::path>& beneath, SteamManifestMemo* memo) {
    LibraryInstallScan scan;
    auto folders = SteamLibrary::directoryScan(bottle, mainSteamapps, beneath);
    scan.issues = std::move(folders.issues);

    for (const auto& folder : folders.directories) {
        if (beneath) {
            try {
                LauncherWorkspace::checked(folder, *beneath);
            } catch (const LauncherWorkspaceError&) {
                scan.issues.emplace_back(libraryFolderIssue);
                continue;
            }
        }
        // With a memo the folder is opened once, for its listing and the identities of all its
        // manifests. A library checked against a root keeps its per-file check instead.
        FileDescriptor opened;
        // One that cannot be opened is listed by its path, which tells why.
        if (memo && !beneath) opened = FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // With the folder open, its listing and that of its "common" folder are those the memo
        // kept while each folder is as it was then: no name was added, removed or renamed there.
        // Otherwise `list` makes the listing, kept for the next scan when the folder could be told.
        using Listing = SteamManifestMemo::Listing;
        struct Listed {
            std::shared_ptr<const Listing> names;
            bool kept = false;
        };
        const auto listingOf = [&](const fs::path& key, const auto& identityOfFolder, const auto& list) {
            std::optional<SteamManifestMemo::Identity> seen;
            int64_t startedAt = 0;
            if (opened) {
                startedAt = SteamManifestMemo::inspectionStarts();
                seen = identityOfFolder();
                if (seen) {
                    if (auto kept = memo->knownListing(key, *seen)) return Listed{std::move(kept), true};
                }
            }
            auto listed = std::make_shared<const Listing>(list());
            if (seen) memo->rememberListing(key, *seen, startedAt, listed);
            return Listed{std::move(listed), false};
        };
        Listed names;
        try {
            names = listingOf(
                folder, [&] { return SteamManifestMemo::folderIdentity(opened.get()); },
                [&] { return opened ? LibraryMetadataReader::names(opened.get(), folder) : LibraryMetadataReader::names(folder); });
        } catch (const Error&) {
            scan.issues.emplace_back(libraryFolderIssue);
            continue;
        }
        const Listing& listed = *names.names;
        const auto manifests = static_cast<size_t>(std::count_if(listed.begin(), listed.end(), isManifestName));
        const std::shared_ptr<const Listing> plainFolders =
            listingOf(
                folder / "common", [&] { return SteamManifestMemo::folderIdentity(opened.get(), "common"); },
                [&] { return plainFolderNames(folder); })
                .names;
        // What a scan makes is sized once, not grown.
        scan.observations.reserve(scan.observations.size() + manifests);
        // What was read anew, for the memo to keep once the folder is done.
        std::vector<SteamManifestMemo::Reading> readings;

        for (size_t index = 0; index < listed.size(); ++index) {
            const std::string_view name = listed[index];
            if (!isManifestName(name)) continue;
            ManifestRead read;
            try {
                read = manifestRead(folder, listed, index, beneath, memo, opened.get());
            } catch (const Error&) {
                scan.issues.push_back(manifestIssue(name));
                continue;
            }
            if (!read.facts) continue; // removed while the folder was read
            SteamManifestFacts& facts = *read.facts;
            // The facts go to the memo last: the observation is made from them first.
            const auto keep = [&] {
                if (read.fresh) readings.push_back({name, *read.fresh, read.startedAt, std::move(facts)});
            };
            if (facts.kind != SteamManifestFacts::Kind::game) {
                if (facts.kind == SteamManifestFacts::Kind::unusable) scan.issues.push_back(manifestIssue(name));
                keep();
                continue;
            }
            auto observation = manifestObservation(facts, folder, true);
            observation.installed = observation.installed && hasGameFolder(observation, facts.installDir, plainFolders.get());
            // A title the memo is to keep is copied; one it answered with (its own copy) moves.
            if (read.fresh) observation.title = facts.title;
            else observation.title = std::move(facts.title);
            keep();
            if (beneath) {
                try {
                    LauncherWorkspace::checked(observation.location, *beneath);
                } catch (const LauncherWorkspaceError&) {
                    scan.issues.push_back(manifestIssue(name));
                    continue;
                }
            }
            scan.observations.push_back(std::move(observation));
        }
        if (memo) memo->remember(folder, std::move(readings));
        // The memo holds manifests only, so the whole listing (sorted) tells which are gone; a
        // kept listing lists what the last one did, after which the memo kept none of the others.
        if (memo && !names.kept) memo->keepOnly(folder, listed);
    }
    return scan;
}

std::vector<LibraryInstallObservation> steam(const Bottle& bottle) { return steamScan(bottle).observations; }

std::optional<std::string> steamAccount(const Bottle& bottle) {
    std::optional<std::string> text;
    try {
        text = LibraryMetadataReader::data(SteamText::clientFolder(bottle) / "config" / "loginusers.vdf", fileLimit);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!text || !SteamText::isValidUTF8(*text)) return std::nullopt;
    if (!SteamText::value(*text, "AccountName")) return std::nullopt;
    return SteamText::value(*text, "PersonaName").value_or("Steam account");
}

namespace {

// titleKey of ASCII text, where decomposing, the marks, case folding and composing come down to
// lower-casing A to Z, and the Unicode white space is tab to carriage return and the space. Spares
// the library's many plain titles ICU's normalisers and property look-ups.
std::string titleKeyOfASCII(std::string_view title) {
    std::string key;
    key.reserve(title.size());
    bool pendingSpace = false;
    for (const char c : title) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            pendingSpace = !key.empty();
            continue;
        }
        if (pendingSpace) key += ' ';
        pendingSpace = false;
        key += asciiLowercased(c);
    }
    return key;
}

} // namespace

std::string titleKey(std::string_view title) {
    if (std::all_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return titleKeyOfASCII(title);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
    text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x00AE)), icu::UnicodeString());
    text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2122)), icu::UnicodeString());

    // Accents go by decomposing and dropping the combining marks; case by full case folding.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) text = nfd->normalize(text, status);
    icu::UnicodeString folded;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) folded.append(c);
        i += U16_LENGTH(c);
    }
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status)) {
        UErrorCode composeStatus = U_ZERO_ERROR;
        icu::UnicodeString composed = nfc->normalize(folded, composeStatus);
        if (U_SUCCESS(composeStatus)) folded = composed;
    }

    std::string key;
    icu::UnicodeString word;
    const auto flush = [&] {
        if (word.isEmpty()) return;
        if (!key.empty()) key += ' ';
        word.toUTF8String(key);
        word.remove();
    };
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        if (u_isUWhiteSpace(c)) flush();
        else word.append(c);
        i += U16_LENGTH(c);
    }
    flush();
    return key;
}

namespace {

constexpr const char* epicLibraryIssue = "Could not read the Epic Games installation library.";

std::string epicRecordIssue(const fs::path& file) {
    return "Could not read an Epic Games installed-game record (" + file.filename().string() + ").";
}

// 1 to 300 user-perceived characters, none of them a control or format character.
bool isAcceptableName(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || unicode::containsControlOrFormat(text)) return false;
    return unicode::characterCount(text, 300) <= 300;
}

bool isFolderNoFollow(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

struct EpicRecordRefused {};

LibraryInstallObservation epicObservation(const std::string& bytes, const fs::path& driveC, const std::string& launcherID) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw EpicRecordRefused{};
    const auto field = [&](const char* key) -> const nlohmann::json* {
        const auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    };
    const auto* appName = field("AppName");
    const auto* displayName = field("DisplayName");
    if (!appName || !displayName || !isAcceptableName(*appName) || !isAcceptableName(*displayName)) throw EpicRecordRefused{};

    const auto* installLocation = field("InstallLocation");
    if (!installLocation || !installLocation->is_string()) throw EpicRecordRefused{};
    const auto relativeInstall = windowspath::driveCRelative(installLocation->get<std::string>());
    if (!relativeInstall) throw EpicRecordRefused{};
    fs::path location;
    try {
        location = LauncherWorkspace::checked(driveC / *relativeInstall, driveC);
    } catch (const LauncherWorkspaceError&) {
        throw EpicRecordRefused{};
    }
    const bool isFolder = isFolderNoFollow(location);
    const auto* incompleteField = field("bIsIncompleteInstall");
    const bool incomplete = incompleteField && incompleteField->is_boolean() && incompleteField->get<bool>();

    const auto* launch = field("LaunchExecutable");
    const bool launchMissing = !launch || !launch->is_string() || launch->get_ref<const std::string&>().empty();
    std::optional<std::string> executable;
    if (!launchMissing) {
        std::string relative = launch->get<std::string>();
        for (char& c : relative)
            if (c == '\\') c = '/';
        using Rule = relativepath::Rule;
        if (!relativepath::isSafe(relative, {.controls = Rule::Controls::allowed,
                                             .emptyPiecesRefused = false,
                                             .dotPiecesRefused = false}))
            throw EpicRecordRefused{};
        fs::path candidate;
        try {
            candidate = LauncherWorkspace::checked(location / relative, location);
            LauncherWorkspace::checked(candidate, driveC);
        } catch (const LauncherWorkspaceError&) {
            throw EpicRecordRefused{};
        }
        std::error_code ec;
        if (asciiEqualIgnoringCase(candidate.extension().string(), ".exe") && fs::symlink_status(candidate, ec).type() == fs::file_type::regular &&
            ::access(candidate.c_str(), R_OK) == 0)
            executable = *relativeInstall + "/" + relative;
    }

    LibraryInstallObservation observation;
    observation.sourceID = "epic:" + appName->get<std::string>();
    observation.title = displayName->get<std::string>();
    observation.location = location;
    observation.installed = isFolder && !incomplete && (launchMissing || executable);
    observation.downloading = incomplete;
    observation.executable = executable;
    observation.launcherID = launcherID;
    return observation;
}

// An address whose scheme is exactly "https" and that holds nothing an address cannot hold.
bool isHTTPSAddress(const std::string& text) {
    if (text.rfind("https://", 0) != 0 || text.size() == 8) return false;
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\';
    });
}

std::optional<std::string> stringField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

LibraryInstallScan epicScan(const Bottle& bottle, const std::string& launcherID) {
    LibraryInstallScan scan;
    const fs::path driveC = bottle.driveC();
    std::vector<fs::path> files;
    try {
        files = LibraryMetadataReader::files(driveC / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests", driveC);
    } catch (const Error&) {
        scan.issues.emplace_back(epicLibraryIssue);
        return scan;
    }
    for (const auto& file : files) {
        if (file.extension() != ".item") continue;
        try {
            const auto bytes = LibraryMetadataReader::data(file, fileLimit, driveC);
            if (!bytes) continue; // removed while the folder was read
            scan.observations.push_back(epicObservation(*bytes, driveC, launcherID));
        } catch (const Error&) {
            scan.issues.push_back(epicRecordIssue(file));
        } catch (const EpicRecordRefused&) {
            scan.issues.push_back(epicRecordIssue(file));
        }
    }
    return scan;
}

std::vector<LibraryInstallObservation> epic(const Bottle& bottle, const std::string& launcherID) {
    return epicScan(bottle, launcherID).observations;
}

LibraryInstallScan epicScan(const LauncherEntry& entry, const LauncherWorkspace& workspace) {
    if (entry.kind != LauncherKind::epic) return {};
    Bottle bottle;
    try {
        bottle = workspace.bottle(entry);
    } catch (const Error&) {
        return LibraryInstallScan{{}, {epicLibraryIssue}};
    }
    return epicScan(bottle, entry.id);
}

std::optional<LibraryGameMetadata> epicMetadata(std::string_view bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto appID = stringField(json, "app_name");
    const auto title = stringField(json, "app_title");
    const auto metadata = json.find("metadata");
    if (!appID || !title || metadata == json.end() || !metadata->is_object()) return std::nullopt;
    const auto namespace_ = stringField(*metadata, "namespace");
    const auto catalogID = stringField(*metadata, "id");
    if (!namespace_ || !catalogID) return std::nullopt;

    LibraryGameMetadata record{*appID, *title, *namespace_, *catalogID, stringField(*metadata, "description"),
                               stringField(*metadata, "developer"), std::nullopt};
    const auto images = metadata->find("keyImages");
    if (images != metadata->end() && images->is_array() &&
        std::all_of(images->begin(), images->end(), [](const nlohmann::json& entry) { return entry.is_object(); })) {
        static const std::set<std::string> wanted = {"DieselStoreFrontWide", "OfferImageWide", "DieselGameBoxWide",
                                                     "DieselGameBox"};
        for (const auto& entry : *images) {
            const auto type = stringField(entry, "type");
            if (!type || !wanted.count(*type)) continue;
            // The first qualifying image decides, even when its address is unusable.
            if (const auto url = stringField(entry, "url"); url && isHTTPSAddress(*url)) record.artwork = url;
            break;
        }
    }
    return record;
}

std::vector<LibraryGameMetadata> epicMetadata(const fs::path& directory) {
    std::vector<LibraryGameMetadata> records;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    std::size_t seen = 0;
    for (const fs::directory_iterator end; !ec && it != end && seen < LibraryMetadataReader::maximumListing;
         it.increment(ec), ++seen) {
        if (it->path().extension() != ".json") continue;
        std::optional<std::string> bytes;
        try {
            bytes = LibraryMetadataReader::data(it->path(), fileLimit);
        } catch (const Error&) {
            continue;
        }
        if (!bytes || !SteamText::isValidUTF8(*bytes)) continue;
        if (auto record = epicMetadata(*bytes)) records.push_back(std::move(*record));
    }
    return records;
}

} // namespace kw::GameLibrarySnapshot

#include "Steam/GameLibrarySnapshot.hpp"

#include "Compatibility/UniversalCompat.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Steam/SteamLibrary.hpp"
#include "Steam/SteamText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>

namespace kw::GameLibrarySnapshot {

namespace fs = std::filesystem;

namespace {

constexpr const char* libraryFolderIssue = "Could not read a Steam library folder.";

std::string manifestIssue(const fs::path& file) {
    return "Could not read Steam's installed-game record (" + file.filename().string() + ").";
}

bool isNonGame(int64_t appID) { return UniversalCompat::nonGameAppIDs().count(appID) > 0; }

bool isRefusedInstallDir(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\\') != std::string::npos;
}

bool isManifestName(const std::string& name) {
    return name.rfind("appmanifest_", 0) == 0 && fs::path(name).extension() == ".acf";
}

} // namespace

std::optional<LibraryInstallObservation> steamManifest(std::string_view text, const fs::path& steamapps) {
    const auto appIDText = SteamText::value(text, "appid");
    const auto appID = appIDText ? SteamText::integer(*appIDText) : std::nullopt;
    if (!appID || *appID <= 0 || isNonGame(*appID)) return std::nullopt;

    const auto installDir = SteamText::value(text, "installdir");
    if (!installDir || isRefusedInstallDir(*installDir)) return std::nullopt;

    const auto stateText = SteamText::value(text, "StateFlags");
    const auto stateFlags = stateText ? SteamText::integer(*stateText) : std::nullopt;
    if (!stateFlags || *stateFlags < 0) return std::nullopt;

    LibraryInstallObservation observation;
    observation.location = steamapps / "common" / *installDir;
    std::error_code ec;
    const bool isFolder = fs::is_directory(observation.location, ec);

    if (const auto total = SteamText::value(text, "BytesToDownload"))
        if (const auto bytes = SteamText::integer(*total); bytes && *bytes > 0) observation.totalBytes = bytes;
    if (const auto done = SteamText::value(text, "BytesDownloaded"))
        if (const auto bytes = SteamText::integer(*done); bytes && *bytes >= 0) observation.downloadedBytes = bytes;

    observation.sourceID = "steam:" + std::to_string(*appID);
    observation.title = SteamText::value(text, "name").value_or("App " + std::to_string(*appID));
    observation.installed = (*stateFlags & 4) != 0 && isFolder;
    observation.downloading = *stateFlags != 4 && (observation.totalBytes || (*stateFlags & 2) != 0);
    return observation;
}

LibraryInstallScan steamScan(const Bottle& bottle, const std::optional<fs::path>& mainSteamapps,
                             const std::optional<fs::path>& beneath) {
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
        std::vector<fs::path> entries;
        try {
            entries = LibraryMetadataReader::files(folder);
        } catch (const Error&) {
            scan.issues.emplace_back(libraryFolderIssue);
            continue;
        }

        for (const auto& entry : entries) {
            const std::string name = entry.filename().string();
            if (!isManifestName(name)) continue;
            std::optional<std::string> bytes;
            try {
                bytes = LibraryMetadataReader::data(entry, fileLimit, beneath);
            } catch (const Error&) {
                scan.issues.push_back(manifestIssue(entry));
                continue;
            }
            if (!bytes) continue; // removed while the folder was read
            if (!SteamText::isValidUTF8(*bytes)) {
                scan.issues.push_back(manifestIssue(entry));
                continue;
            }

            if (auto observation = steamManifest(*bytes, folder)) {
                if (name == "appmanifest_" + observation->sourceID.substr(6) + ".acf") {
                    if (beneath) {
                        try {
                            LauncherWorkspace::checked(observation->location, *beneath);
                        } catch (const LauncherWorkspaceError&) {
                            scan.issues.push_back(manifestIssue(entry));
                            continue;
                        }
                    }
                    scan.observations.push_back(std::move(*observation));
                    continue;
                }
            }
            // Tools Steam installs beside the games are no games, and no fault either.
            const auto appID = SteamText::value(*bytes, "appid");
            if (const auto id = appID ? SteamText::integer(*appID) : std::nullopt; id && isNonGame(*id)) continue;
            scan.issues.push_back(manifestIssue(entry));
        }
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

std::string titleKey(std::string_view title) {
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

} // namespace kw::GameLibrarySnapshot

namespace kw {

std::optional<double> LibraryInstallObservation::fraction() const {
    if (!downloading || !downloadedBytes || !totalBytes || *totalBytes <= 0) return std::nullopt;
    const double value = static_cast<double>(*downloadedBytes) / static_cast<double>(*totalBytes);
    return std::clamp(value, 0.0, 1.0);
}

} // namespace kw

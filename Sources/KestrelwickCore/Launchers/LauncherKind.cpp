/*
 * Holds the fixed facts about each launcher kind in two tables: one with title, download page and
 * installer address, one with the expected signer. The first is an array indexed by the enum's
 * numeric value, the second a map searched by kind. Both are built on first use and live until the
 * program ends, so the references handed out stay valid.
 */
#include "Launchers/LauncherKind.hpp"

#include "Foundation/JSONCoding.hpp"

#include <array>

namespace kw {

KW_VOCABULARY_JSON_BODY(LauncherKind)

namespace {

struct KindRow {
    std::string title;
    std::optional<std::string> downloadPage;
    std::optional<std::string> installerURL;
};

// The rows must stand in the order of the LauncherKind enumerators, because nothing but position
// ties them together. Swapping two rows would give one vendor's title and addresses to another
// without a compile error, and a new kind needs both a row and a larger array size.
const std::array<KindRow, 8>& rows() {
    static const std::array<KindRow, 8> table{{
        {"Epic Games", "https://store.epicgames.com/download",
         "https://launcher-public-service-prod06.ol.epicgames.com/launcher/api/installer/download/"
         "EpicGamesLauncherInstaller.msi"},
        {"Rockstar Games Launcher", "https://www.rockstargames.com/downloads",
         "https://gamedownloads.rockstargames.com/public/installer/Rockstar-Games-Launcher.exe"},
        {"Steam", "https://store.steampowered.com/about/",
         "https://cdn.cloudflare.steamstatic.com/client/installer/SteamSetup.exe"},
        {"GOG GALAXY", "https://www.gog.com/galaxy", "https://webinstallers.gog-statics.com/download/GOG_Galaxy_2.0.exe"},
        {"Ubisoft Connect", "https://www.ubisoft.com/ubisoft-connect/download", "https://ubi.li/4vxt9"},
        {"EA app", "https://www.ea.com/ea-app",
         "https://origin-a.akamaihd.net/EA-Desktop-Client-Download/installer-releases/EAappInstaller.exe"},
        {"Battle.net", "https://download.battle.net/desktop",
         "https://downloader.battle.net/download/getInstallerForGame?os=win&gameProgram=BATTLENET_APP&version=Live"},
        {"Custom launcher", std::nullopt, std::nullopt},
    }};
    return table;
}

// at() throws std::out_of_range for a value beyond the table instead of reading past its end.
const KindRow& row(LauncherKind kind) { return rows().at(static_cast<std::size_t>(kind)); }

} // namespace

const std::string& title(LauncherKind kind) { return row(kind).title; }
std::optional<std::string> downloadPage(LauncherKind kind) { return row(kind).downloadPage; }
std::optional<std::string> installerURL(LauncherKind kind) { return row(kind).installerURL; }

// The address only decides whether there is a name at all; the name comes from the stored form of
// the kind, as in "steam-installer.exe". The extension matters, since the download picks its
// format check by it, and epic's installer is an .msi.
std::optional<std::string> installerFileName(LauncherKind kind) {
    if (!installerURL(kind)) return std::nullopt;
    return toString(kind) + (kind == LauncherKind::epic ? "-installer.msi" : "-installer.exe");
}

const std::map<LauncherKind, LauncherInstallerSigner>& installerSigners() {
    // Steam's row is the one the Steam client installation has always checked; the others name
    // the organisation each vendor signs with and the public roots their chains are expected to
    // reach, still to be confirmed against a current installer.
    static const std::map<LauncherKind, LauncherInstallerSigner> table{
        {LauncherKind::epic, {"LauncherCodeSigningRoots.pem", "Epic Games Inc.", false}},
        {LauncherKind::rockstar, {"LauncherCodeSigningRoots.pem", "Rockstar Games, Inc.", false}},
        {LauncherKind::steam, {"SteamCodeSigningRoots.pem", "Valve Corp.", true}},
        {LauncherKind::gog, {"LauncherCodeSigningRoots.pem", "GOG Sp. z o.o.", false}},
        {LauncherKind::ubisoft, {"LauncherCodeSigningRoots.pem", "Ubisoft Entertainment", false}},
        {LauncherKind::ea, {"LauncherCodeSigningRoots.pem", "Electronic Arts, Inc.", false}},
        {LauncherKind::battlenet, {"LauncherCodeSigningRoots.pem", "Blizzard Entertainment, Inc.", false}},
    };
    return table;
}

// Returns a copy of the row, or none for a kind without one, such as custom.
std::optional<LauncherInstallerSigner> installerSigner(LauncherKind kind) {
    const auto& table = installerSigners();
    if (const auto found = table.find(kind); found != table.end()) return found->second;
    return std::nullopt;
}

} // namespace kw

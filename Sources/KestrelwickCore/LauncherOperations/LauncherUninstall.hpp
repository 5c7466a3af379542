#pragma once

// Uninstalling a launcher environment (or the main Steam bottle) in two phases: a plan the user
// confirms, then the move of the environment into a recovery folder that goes to the Trash. A
// launcher record is reset, not removed; the main Steam bottle leaves a receipt. Every change
// after the first is undone when a later step fails; when undoing fails too, the recovery folder
// stays in the data root and the error names it.

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Values/Bottle.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Device and inode of a folder: a folder removed and made again at the same path differs.
struct UninstallFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const UninstallFileIdentity&) const = default;
};

struct LauncherUninstallPlan {
    std::optional<std::string> launcherID; // none for the main Steam environment
    std::string name;
    std::filesystem::path ownedPrefix; // <root>/Bottles/<bottle name>, standardised
    std::optional<int> detectedGameCount;
    std::vector<std::filesystem::path> preservedExternalLibraries; // sorted, distinct
    // The evidence uninstall checks again: the data root, the folder's identity, the record's bytes.
    std::filesystem::path root;
    UninstallFileIdentity prefixIdentity;
    std::optional<std::string> recordBytes;

    // The launcher id, or "main-steam".
    std::string id() const;

    bool operator==(const LauncherUninstallPlan&) const = default;
};

struct LauncherUninstallResult {
    std::filesystem::path trashURL;
};

using UninstallActivityTest = std::function<bool(const Bottle&)>;
// Moves a folder to the Trash and answers where it went.
using UninstallTrashMove = std::function<std::filesystem::path(const std::filesystem::path&)>;

// Inspects one environment under the workspace lock; changes nothing. No id: Bottles/main.
LauncherUninstallPlan planUninstall(const LauncherWorkspace& workspace, const std::optional<std::string>& id,
                                    const UninstallActivityTest& isActive = {});

// Carries out a confirmed plan after planning afresh under the lock and comparing.
LauncherUninstallResult uninstall(const LauncherWorkspace& workspace, const LauncherUninstallPlan& plan,
                                  const UninstallActivityTest& isActive = {}, const UninstallTrashMove& trash = {});

// True while a valid main-Steam uninstall receipt exists and Bottles/main has not been set up
// completely again. Never throws.
bool wasMainSteamUninstalled(const LauncherWorkspace& workspace);

// The readers of outside text the planning and the receipt use, pure for their fuzzers.
namespace LauncherUninstallText {

// Every capture of "path"\s*"([^"]+)" in order, without a regular-expression engine.
std::vector<std::string> steamLibraryPaths(std::string_view vdf);

struct EpicItem {
    std::string installLocation;
    bool incomplete = false;
    std::optional<std::string> launchExecutable; // absent when missing, not text, or holding ".."
};
// An Epic ".item": none unless a JSON object whose InstallLocation is text.
std::optional<EpicItem> epicItem(std::string_view text);

struct MainSteamUninstallReceipt {
    int schema = 1;
    std::string bottleName;
    std::string transactionID;
    double removedAt = 0; // seconds since 2001-01-01 00:00:00 UTC

    bool operator==(const MainSteamUninstallReceipt&) const = default;
};
// Compact, in field order.
std::string encodeReceipt(const MainSteamUninstallReceipt& receipt);
// None unless the four keys hold values of their types.
std::optional<MainSteamUninstallReceipt> decodeReceipt(std::string_view text);

// The note left in the recovery folder.
std::string restoreNote(const std::string& name, const std::filesystem::path& ownedPrefix,
                        const std::filesystem::path& launchersFolder);

} // namespace LauncherUninstallText

} // namespace kw

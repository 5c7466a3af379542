#pragma once

// What one Steam game launch was made of, written for support as
// Logs/latest-launch-receipt-app<id>.json (one file per game, replaced by each launch).

#include "LauncherDiagnostics/ApplicationInfo.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Values/LauncherHelperState.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct CompatProfile;
struct LaunchPlan;
struct WineRuntime;

// What a receipt reads besides its arguments; tests hand in their own.
struct LaunchSupportReceiptSources {
    ApplicationInfoLookup info = mainBundleInfo();
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // The catalog profile of an app id (CompatProfile::findBundled when empty).
    std::function<std::optional<CompatProfile>(std::int64_t)> bundledProfile;
};

struct LaunchSupportReceipt {
    using Clock = std::chrono::system_clock;

    static constexpr int currentSchemaVersion = 1;

    // Every field is the string id of the role plan's value.
    struct Role {
        std::string role;
        std::optional<std::string> executable;
        std::string graphicsAPI;
        std::string graphicsStack;
        std::string runtime;
        std::string syncMode;
        std::string windowsVersion;

        bool operator==(const Role&) const = default;
    };

    int schemaVersion = currentSchemaVersion;
    Clock::time_point createdAt;
    std::int64_t steamAppID = 0;
    std::string title;
    std::string appVersion;
    std::string appBuild;
    std::string engineKind;
    std::string engineVersion;
    std::string profileSource;
    std::string profileSHA256;
    std::string strategy;
    std::string sessionSyncMode;
    std::vector<Role> roles;
    std::vector<LauncherHelperState> launcherHelpers;

    bool operator==(const LaunchSupportReceipt&) const = default;

    using Sources = LaunchSupportReceiptSources;

    // The receipt of a launch. Starts the runtime's wine program once for its version. Throws when
    // the profile cannot be encoded.
    static LaunchSupportReceipt make(const CompatProfile& profile, const LaunchPlan& plan, const WineRuntime& runtime,
                                     const std::vector<LauncherHelperState>& launcherHelpers,
                                     const Sources& sources = {});

    // Makes the receipt, ensures the support folders and replaces the game's receipt file
    // atomically; returns its path. Throws the first failure unchanged (the previous receipt stays).
    static std::filesystem::path write(const CompatProfile& profile, const LaunchPlan& plan, const WineRuntime& runtime,
                                       const std::vector<LauncherHelperState>& launcherHelpers,
                                       const Sources& sources = {});

    // <support>/Logs/latest-launch-receipt-app<id>.json
    static std::filesystem::path fileURL(std::int64_t steamAppID);
    // SHA-256 (lower-case hex) of the profile's compact JSON with sorted keys.
    static std::string profileDigest(const CompatProfile& profile);

    // Pretty, keys sorted at every level, empty lists kept.
    std::string encoded() const;
    // Every key required except a role's executable and a helper's digests; unknown keys ignored.
    // Throws DecodingError.
    static LaunchSupportReceipt decode(std::string_view text);
};

} // namespace kw

#pragma once

// The per-game compatibility profile, its JSON file format (snake_case keys, eight required),
// and the profile store: static operations that find, list, read, write and seed profile files.
// The store keeps nothing in memory; every call reads the folders again.

#include "Compatibility/CompatibilityScheme.hpp"
#include "Foundation/BoxedOptional.hpp"
#include "Foundation/SharedText.hpp"
#include "Foundation/SharedValue.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Values/LauncherCompatibilityRecipeID.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

struct CompatProfile {
    // The rating of a title.
    enum class Status : std::uint8_t { gold, playable, tweaksRequired, broken, unsupportedAnticheat };

    using KeyboardInputMode = kw::KeyboardInputMode;

    // One configuration file written into the bottle before a launch.
    struct ConfigDrop {
        enum class Root { localAppData };
        enum class Format { ini };

        Root root = Root::localAppData;
        std::string relativePath;
        Format format = Format::ini;
        std::map<std::string, std::map<std::string, std::string>> sections;

        bool operator==(const ConfigDrop&) const = default;
    };

    // An anti-cheat note; the record interprets none of its texts.
    struct AntiCheat {
        std::optional<std::string> vendor;
        std::optional<std::string> level;
        std::optional<std::string> status;
        std::optional<std::string> banRiskNote;

        bool operator==(const AntiCheat&) const = default;
    };

    std::int64_t steamAppID = 0;
    std::string title;
    std::string graphicsBackend; // a stack id, judged by the resolver only
    // The lists and the map most profiles leave empty are a pointer's size, and shared by copies.
    SharedValue<std::vector<std::string>> launchArgs;
    BoxedOptional<std::map<std::string, std::vector<std::string>>> graphicsAPILaunchArgs; // rare: held on the heap, as configDrops and antiCheat
    SharedValue<std::vector<std::string>> steamClientArgs;
    BoxedOptional<std::vector<LauncherCompatibilityRecipeID>> launcherCompatibility; // rare, as the others boxed
    // The small members side by side, so that no padding falls between them and the pointers.
    Status status = Status::playable;
    std::optional<bool> steamOverlayEnabled;
    std::optional<bool> requiresMicrophone;
    std::optional<KeyboardInputMode> keyboardInputMode;
    std::optional<bool> rockstarWindowedSignIn;
    SharedValue<std::map<std::string, std::string>> environment;
    SharedValue<std::vector<SharedText>> notes; // the automatic profiles' notes are one list, shared
    BoxedOptional<AntiCheat> antiCheat; // few profiles have one: a pointer's size in the others
    // This text, the next two and the launch strategy are rare too: a pointer's size where absent.
    BoxedOptional<std::string> fallback;
    BoxedOptional<std::string> testedOn;
    BoxedOptional<std::string> directExe;
    BoxedOptional<std::vector<ConfigDrop>> configDrops;
    BoxedOptional<std::string> launchStrategy; // kept as written; the resolver judges it
    std::optional<CompatibilityScheme> compatibilityScheme;

    // The per-API list when the map has an entry for the API's id (even an empty one), else launchArgs.
    std::vector<std::string> launchArguments(GraphicsAPI api) const;

    // launcherCompatibility, plus the Rockstar sign-in recipe when the older switch asks for it
    // and the list is otherwise empty.
    std::vector<LauncherCompatibilityRecipeID> effectiveLauncherCompatibility() const;

    // The scheme the profile recommends: its typed scheme (with the profile's keyboard mode), else
    // one built from graphicsBackend and directExe. Throws CompatibilityResolverError::unknownGraphicsBackend.
    CompatibilityScheme recommendedScheme() const;

    bool operator==(const CompatProfile&) const = default;

    // ---- Store -------------------------------------------------------------------------
    // Profile files are the regular "*.json" entries directly inside a folder; files that cannot
    // be read or decoded are skipped silently. The catalog wins over Profiles for an app id.

    // The catalog folder when there is one, then KWPaths::profiles().
    // The arguments the Steam client starts with when a profile names none of its own (none
    // today); the Steam launcher's defaults are these.
    static const std::vector<std::string>& defaultSteamClientArgs();

    static std::vector<std::filesystem::path> searchDirs();

    // The first profile with the id in search order (catalog first), or none.
    static std::optional<CompatProfile> find(std::int64_t appID);
    static std::optional<CompatProfile> find(std::int64_t appID, const std::vector<std::filesystem::path>& searchDirs);

    // The first catalog profile with the id; none without a catalog.
    static std::optional<CompatProfile> findBundled(std::int64_t appID);
    static std::optional<CompatProfile> findBundled(std::int64_t appID,
                                                    const std::optional<std::filesystem::path>& catalogDir);

    // One profile per app id (the earliest folder wins; within a folder the last listed entry),
    // sorted by title, case-insensitively.
    static std::vector<CompatProfile> all();
    static std::vector<CompatProfile> all(const std::vector<std::filesystem::path>& searchDirs);

    // Reads one profile file. Throws FileError (unreadable) or DecodingError (not a profile).
    static CompatProfile load(const std::filesystem::path& file);

    // Writes the profile, pretty-printed with sorted keys, to folder/<slug>-<id>.json, creating
    // the folder. A plain write. Throws FileError (a folder or file that cannot be written, or a
    // text that is not UTF-8).
    void save(const std::filesystem::path& folder) const;

    // The file name save() uses: the title lower-cased, spaces to "-", only letters, numbers and
    // "-" kept, then "-<id>.json".
    std::string fileName() const;

    // Copies every catalog "*.json" file into Profiles byte for byte, leaving copies the user
    // changed alone (tracked by Profiles/.seeded-catalog.manifest). Returns the files written.
    // Never throws.
    static int seedBundledCatalog();
    static int seedBundledCatalog(const std::optional<std::filesystem::path>& catalogDir,
                                  const std::filesystem::path& profilesDir);

    static constexpr const char* seedingManifestName = ".seeded-catalog.manifest";
};

KW_VOCABULARY_TRAITS(CompatProfile::Status, "CompatProfile.Status", "gold", "playable", "tweaks-required", "broken",
                     "unsupported_anticheat")
KW_VOCABULARY_TRAITS(CompatProfile::ConfigDrop::Root, "CompatProfile.ConfigDrop.Root", "local_app_data")
KW_VOCABULARY_TRAITS(CompatProfile::ConfigDrop::Format, "CompatProfile.ConfigDrop.Format", "ini")

// JSON of the file format. Decoding throws DecodingError; absent optional fields are not written.
void to_json(nlohmann::json& json, const CompatProfile::Status& value);
void from_json(const nlohmann::json& json, CompatProfile::Status& value);
void to_json(nlohmann::json& json, const CompatProfile::ConfigDrop& value);
void from_json(const nlohmann::json& json, CompatProfile::ConfigDrop& value);
void to_json(nlohmann::json& json, const CompatProfile::AntiCheat& value);
void from_json(const nlohmann::json& json, CompatProfile::AntiCheat& value);
void to_json(nlohmann::json& json, const CompatProfile& value);
void from_json(const nlohmann::json& json, CompatProfile& value);

} // namespace kw

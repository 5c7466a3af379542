/*
 * Turns hardware acceleration off in the settings of a bottle's profiles, and builds the
 * environment and flags the client starts with. The order of prepare's phases matters: it refuses
 * a bottle in use, converts the settings in memory, stores and verifies a backup of each file that
 * must change, and only then replaces settings. A failure in that last phase rolls back the files
 * already replaced. Paths are checked again before each write, since the disk may change between
 * phases. clientEnvironment and clientArguments share one test for the client executable.
 */
#include "Publishers/BattleNetCompatibility.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/UnicodeText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace kw::BattleNetCompatibility {

namespace {

std::string describe(PreparationError::Case errorCase) {
    using Case = PreparationError::Case;
    switch (errorCase) {
    case Case::active:
        return "Close Battle.net and its games before preparing its browser.";
    case Case::unsafePath:
        return "Battle.net's settings path is not a regular file inside its environment.";
    case Case::invalidConfiguration:
        return "Battle.net's settings could not be read. Halvorn preserved them; repair the launcher settings before "
               "trying again.";
    case Case::configurationChanged:
        return "Battle.net's settings changed during preparation. Close its windows and try again.";
    case Case::checkpointInvalid:
        return "Battle.net's settings backup could not be verified. Nothing was replaced.";
    case Case::writeFailed:
        break;
    }
    return "Battle.net's browser settings could not be saved. The original settings are preserved in this "
           "environment's browser backup folder.";
}

using Case = PreparationError::Case;

// None stands for a missing item and also for a failure to look at it. A link is reported as a
// link, not as its target, and the tests in validatePath rely on that.
std::optional<fs::file_type> itemType(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) return std::nullopt;
    return status.type();
}

// The path must lie beneath the prefix, and no item on the way (the file included) may be a link.
void validatePath(const fs::path& path, const Bottle& bottle) {
    const std::string prefix = bottle.prefix.lexically_normal().string();
    const std::string full = path.lexically_normal().string();
    // The closing slash keeps siblings out: with the prefix /b/one, the path /b/one-old/x does not
    // start with /b/one/. Normalizing has already resolved "..", so /b/one/../two is refused as
    // well.
    const std::string base = prefix.ends_with('/') ? prefix : prefix + "/";
    if (!full.starts_with(base)) throw PreparationError(Case::unsafePath);
    fs::path walk = bottle.prefix.lexically_normal();
    if (itemType(walk) == fs::file_type::symlink) throw PreparationError(Case::unsafePath);
    for (const auto& part : fs::path(full.substr(base.size()))) {
        if (part.empty()) continue;
        walk /= part;
        // An item that does not exist passes, so prepare can check a backup's path before creating
        // the file.
        if (itemType(walk) == fs::file_type::symlink) throw PreparationError(Case::unsafePath);
    }
}

struct Change {
    fs::path settings;
    std::string original;
    std::string updated;
};

// Lets the rollback go on to the next file when one cannot be restored.
void ignoreFailure(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

} // namespace

PreparationError::PreparationError(Case errorCase) : Error(describe(errorCase)), case_(errorCase) {}

std::optional<std::string> preparedSettings(std::string_view bytes) {
    nlohmann::json document;
    try {
        document = jsoncoding::parseDocument(bytes);
    } catch (const std::exception&) {
        throw PreparationError(Case::invalidConfiguration);
    }
    if (!document.is_object()) throw PreparationError(Case::invalidConfiguration);
    const auto client = document.find("Client");
    if (client != document.end()) {
        if (!client->is_object()) throw PreparationError(Case::invalidConfiguration);
        const auto acceleration = client->find("HardwareAcceleration");
        // Only the string "false" counts as done. A JSON false, another string or a missing key
        // falls through and is replaced by the string.
        if (acceleration != client->end() && acceleration->is_string() && acceleration->get<std::string>() == "false")
            return std::nullopt;
    }
    // Indexing creates a missing "Client", so {} becomes {"Client": {"HardwareAcceleration":
    // "false"}}. The type tests above must come first, because indexing into a number or a string
    // throws the JSON library's own error.
    document["Client"]["HardwareAcceleration"] = "false";
    try {
        return jsoncoding::encodePrettySorted(document);
    } catch (const std::exception&) {
        throw PreparationError(Case::invalidConfiguration);
    }
}

Outcome prepare(const Bottle& bottle) {
    return prepare(bottle, [&bottle] { return LauncherUninstallActivity::isActive(bottle); }, {});
}

Outcome prepare(const Bottle& bottle, const std::function<bool()>& isActive,
                const std::function<void(const fs::path&)>& beforeWrite) {
    const auto announce = [&](const fs::path& file) {
        if (beforeWrite) beforeWrite(file);
    };
    if (isActive()) throw PreparationError(Case::active);

    const fs::path users = bottle.driveC() / "users";
    // Checked before the existence test, so a linked users folder is an error while a missing one
    // means no settings.
    validatePath(users, bottle);
    if (!itemType(users)) return Outcome::noSettings();
    std::vector<fs::path> profiles;
    std::error_code listing;
    for (fs::directory_iterator it(users, listing), end; !listing && it != end; it.increment(listing))
        profiles.push_back(it->path());
    if (listing) throw FileError(users, listing.message(), "list");
    // Directory order is unspecified; sorting fixes the order of the writes and of the beforeWrite
    // calls.
    std::sort(profiles.begin(), profiles.end());
    if (profiles.empty()) return Outcome::noSettings();

    int found = 0;
    std::vector<Change> changes;
    for (const auto& profile : profiles) {
        const fs::path settings = profile / settingsRelativePath;
        // Entries without the file, such as a plain file in users, are skipped before the link
        // check. A profile that is a link is therefore refused only when a settings file is
        // reached through it.
        if (!itemType(settings)) continue;
        validatePath(settings, bottle);
        struct stat info {};
        if (::lstat(settings.c_str(), &info) != 0) throw FileError::fromErrno(settings, errno, "read");
        // The size is tested before the read, so an oversized file is not loaded. A profile that
        // fails here or in preparedSettings ends the run before anything has been written.
        if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > settingsLimitBytes)
            throw PreparationError(Case::invalidConfiguration);
        std::string original = readRecordFile(settings, settingsLimitBytes);
        auto updated = preparedSettings(original);
        // Counted even when no change is needed, which tells a bottle without settings from one
        // already prepared.
        ++found;
        if (updated) changes.push_back({settings, std::move(original), std::move(*updated)});
    }
    if (found == 0) return Outcome::noSettings();
    if (changes.empty()) return Outcome::alreadyPrepared();

    // Every first version is kept whole before anything is replaced: a backup is linked into
    // place complete or not at all, so a killed run never leaves one that later runs refuse.
    const fs::path backups = bottle.prefix / backupFolderName;
    validatePath(backups, bottle);
    if (const auto type = itemType(backups)) {
        if (*type != fs::file_type::directory) throw PreparationError(Case::unsafePath);
    } else if (::mkdir(backups.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileError::fromErrno(backups, errno, "create");
    }
    for (const auto& change : changes) {
        // The name comes from the contents, so two profiles with equal settings share one backup,
        // and a later run that meets the same bytes finds the file there and only verifies it.
        const fs::path backup = backups / (sha256::hex(change.original) + ".config");
        validatePath(backup, bottle);
        if (!itemType(backup)) {
            announce(backup);
            writeFileExclusively(backup, change.original, 0600);
        }
        if (readRecordFile(backup, settingsLimitBytes) != change.original) throw PreparationError(Case::checkpointInvalid);
    }

    // Points into changes, which must not be altered from here on.
    std::vector<const Change*> written;
    try {
        for (const auto& change : changes) {
            if (isActive()) throw PreparationError(Case::active);
            validatePath(change.settings, bottle);
            // Settings saved by someone else since the first read would be lost by the
            // replacement, so any difference stops the run.
            if (readRecordFile(change.settings, settingsLimitBytes) != change.original)
                throw PreparationError(Case::configurationChanged);
            announce(change.settings);
            writeFileAtomically(change.settings, change.updated, 0644);
            // Recorded before the read-back, so that the rollback still considers this file if the
            // read-back throws.
            written.push_back(&change);
            if (readRecordFile(change.settings, settingsLimitBytes) != change.updated)
                throw PreparationError(Case::writeFailed);
        }
    } catch (const std::exception& failure) {
        // With files A and B, if the bottle becomes active before B is written, A gets its first
        // bytes back and the caller sees the active case.
        for (auto it = written.rbegin(); it != written.rend(); ++it) {
            const Change& change = **it;
            ignoreFailure([&] {
                validatePath(change.settings, bottle);
                // A file is restored only while it holds what this run wrote; newer contents stay
                // as they are.
                if (readRecordFile(change.settings, settingsLimitBytes) != change.updated) return;
                announce(change.settings);
                writeFileAtomically(change.settings, change.original, 0644);
            });
        }
        // A PreparationError keeps its case. Anything else, a failed write or an exception from
        // beforeWrite included, becomes writeFailed.
        if (const auto* error = dynamic_cast<const PreparationError*>(&failure)) throw *error;
        throw PreparationError(Case::writeFailed);
    }
    return Outcome::prepared(static_cast<int>(written.size()));
}

std::map<std::string, std::string> environment(LauncherKind kind) {
    if (kind == LauncherKind::battlenet) return {{"WINE_SIMULATE_WRITECOPY", "1"}};
    return {};
}

namespace {

// Compares the lower-cased file name alone, so neither the folder nor the letter case matters.
bool isClient(LauncherKind kind, const fs::path& executable) {
    if (kind != LauncherKind::battlenet) return false;
    const std::string name = unicode::lowercased(executable.filename().string());
    return name == "battle.net.exe" || name == "battle.net launcher.exe";
}

const std::vector<std::string> clientFlags{"disable-gpu", "disable-software-rasterizer", "in-process-gpu"};

} // namespace

std::map<std::string, std::string> clientEnvironment(LauncherKind kind, const fs::path& executable) {
    auto result = environment(kind);
    if (isClient(kind, executable)) result["WINEQT_QUICK_BACKEND"] = "software";
    return result;
}

std::vector<std::string> clientArguments(LauncherKind kind, const fs::path& executable,
                                         const std::vector<std::string>& arguments) {
    if (!isClient(kind, executable)) return arguments;
    // Without a "--" the tail is empty and the whole list is filtered.
    const auto tail = std::find(arguments.begin(), arguments.end(), "--");
    std::vector<std::string> result;
    for (const auto& flag : clientFlags) result.push_back("--" + flag);
    for (auto it = arguments.begin(); it != tail; ++it) {
        std::string_view name = *it;
        if (name.starts_with("--")) name.remove_prefix(2);
        else if (name.starts_with('-') || name.starts_with('/')) name.remove_prefix(1);
        // The key has neither prefix nor value: "--Disable-GPU=1", "/disable-gpu" and a bare
        // "disable-gpu" all give "disable-gpu" and are dropped, since that flag already stands in
        // front. "--lang=de" gives "lang" and is kept as written.
        const std::string key = unicode::lowercased(name.substr(0, name.find('=')));
        if (std::find(clientFlags.begin(), clientFlags.end(), key) == clientFlags.end()) result.push_back(*it);
    }
    result.insert(result.end(), tail, arguments.end());
    return result;
}

} // namespace kw::BattleNetCompatibility

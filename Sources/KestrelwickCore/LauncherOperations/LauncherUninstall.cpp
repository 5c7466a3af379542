#include "LauncherOperations/LauncherUninstall.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Concurrently.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/AtomicSwap.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Platform/Trash.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLibrary.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <set>
#include <sys/stat.h>

namespace kw {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t recordLimit = LauncherWorkspace::recordReadLimitBytes;
constexpr std::uintmax_t libraryFileLimit = 2'000'000;
constexpr std::uintmax_t receiptLimit = 4'096;
constexpr const char* receiptName = ".main-steam-uninstalled.json";
constexpr const char* missingEnvironment = "This Windows environment is missing or is a symbolic link. Nothing was changed.";
constexpr const char* invalidRecord = "The launcher record is not a valid local file.";
constexpr const char* invalidReceipt = "The uninstall receipt is not a valid local file.";

[[noreturn]] void refuseUninstall(const std::string& text) { throw LauncherWorkspaceError::message(text); }

void directoriesAreOwned(const LauncherWorkspace& workspace) {
    workspace.validateRoot();
    for (const char* name : {"Bottles", "Launchers"}) {
        struct stat info {};
        const fs::path folder = workspace.root() / name;
        if (::lstat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) refuseUninstall("The launcher data folder is not an owned directory. Nothing was changed.");
        } else if (errno != ENOENT) {
            refuseUninstall("The launcher data folder could not be inspected.");
        }
    }
}

// True when `url` lies strictly beneath `base` and every component below `base` is a real
// folder, the last one a folder or a regular file as asked: a link anywhere below fails.
bool localFile(const fs::path& url, const fs::path& base, bool directory) {
    const std::string b = standardized(base);
    const std::string t = standardized(url);
    if (t.size() <= b.size() + 1 || t.compare(0, b.size() + 1, b + "/") != 0) return false;
    std::vector<std::string> parts;
    std::string rest = t.substr(b.size() + 1);
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find('/', start), rest.size());
        if (end > start) parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    fs::path current = b;
    for (size_t i = 0; i < parts.size(); ++i) {
        current /= parts[i];
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) return false;
        const bool last = i + 1 == parts.size();
        if (!last || directory) {
            if (!S_ISDIR(info.st_mode)) return false;
        } else if (!S_ISREG(info.st_mode)) {
            return false;
        }
    }
    return true;
}

UninstallFileIdentity identityOf(const fs::path& url) {
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) refuseUninstall(missingEnvironment);
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> localText(const fs::path& url, const fs::path& base) {
    if (!localFile(url, base, false)) return std::nullopt;
    try {
        std::string text = readRecordFile(url, libraryFileLimit);
        if (!unicode::isValidUTF8(text)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<fs::path> directEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The bytes of <root>/.main-steam-uninstalled.json, none when there is none.
std::optional<std::string> receiptBytes(const LauncherWorkspace& workspace) {
    const fs::path file = workspace.root() / receiptName;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
    if (!localFile(file, workspace.root(), false) || static_cast<std::uintmax_t>(info.st_size) > receiptLimit)
        refuseUninstall(invalidReceipt);
    return readRecordFile(file, receiptLimit);
}

struct LibraryFacts {
    int count = 0;
    std::vector<fs::path> preserved;
};

LibraryFacts libraryFacts(const Bottle& bottle, const std::optional<LauncherEntry>& entry) {
    const fs::path prefix = bottle.prefix;
    const std::string own = resolvedOrStandardized(prefix);
    std::set<std::string> counted;
    std::set<std::string> external;
    const auto keepExternal = [&](const fs::path& folder) {
        const std::string r = resolvedOrStandardized(folder);
        if (r == own || r.rfind(own + "/", 0) == 0 || r == "/") return;
        external.insert(r);
    };

    // Drive letters other than c: and z: that lead out of the environment.
    const fs::path devices = prefix / "dosdevices";
    if (localFile(devices, prefix, true)) {
        for (const fs::path& link : directEntries(devices)) {
            const std::string name = link.filename().string();
            if (name.size() != 2 || name[1] != ':') continue;
            const std::string lower = asciiLowercased(name);
            if (lower == "c:" || lower == "z:") continue;
            std::error_code error;
            const fs::path target = fs::read_symlink(link, error);
            if (error) continue;
            keepExternal(target.is_absolute() ? target : devices / target);
        }
    }

    if (!entry || entry->kind == LauncherKind::steam) {
        const fs::path steamapps = SteamInstaller::steamExe(bottle).parent_path() / "steamapps";
        std::vector<fs::path> libraries{steamapps};
        if (const auto vdf = localText(steamapps / "libraryfolders.vdf", prefix))
            for (const std::string& path : LauncherUninstallText::steamLibraryPaths(*vdf))
                if (const auto folder = SteamLibrary::unixURL(path, bottle)) libraries.push_back(*folder / "steamapps");
        for (const fs::path& library : libraries) {
            if (!localFile(library, prefix, true)) {
                keepExternal(library.parent_path());
                continue;
            }
            for (const fs::path& manifest : directEntries(library)) {
                const std::string name = manifest.filename().string();
                if (name.rfind("appmanifest_", 0) != 0 || manifest.extension() != ".acf") continue;
                const auto text = localText(manifest, prefix);
                if (!text) continue;
                const auto observation = GameLibrarySnapshot::steamManifest(*text, library);
                if (!observation) continue;
                const std::string location = standardized(observation->location);
                if (observation->installed && location.rfind(standardized(prefix) + "/", 0) == 0 &&
                    localFile(observation->location, prefix, true))
                    counted.insert(location);
                else
                    keepExternal(observation->location);
            }
        }
    }

    if (entry && entry->kind == LauncherKind::epic) {
        const fs::path manifests = prefix / "drive_c" / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests";
        if (localFile(manifests, prefix, true)) {
            for (const fs::path& file : directEntries(manifests)) {
                if (file.extension() != ".item") continue;
                const auto text = localText(file, prefix);
                if (!text) continue;
                const auto item = LauncherUninstallText::epicItem(*text);
                if (!item) continue;
                const auto folder = SteamLibrary::unixURL(item->installLocation, bottle);
                if (!folder) continue;
                keepExternal(*folder);
                if (item->incomplete || !item->launchExecutable) continue;
                std::string launch = *item->launchExecutable;
                std::replace(launch.begin(), launch.end(), '\\', '/');
                if (localFile(*folder / launch, prefix, false)) counted.insert(standardized(*folder));
            }
        }
    }

    if (entry)
        for (const LauncherGame& game : entry->games.value_or(std::vector<LauncherGame>{})) {
            const fs::path executable = prefix / "drive_c" / game.executable;
            if (!localFile(executable, prefix, false)) {
                keepExternal(executable.parent_path());
                continue;
            }
            const std::string folder = standardized(executable.parent_path());
            const bool covered = std::any_of(counted.begin(), counted.end(), [&](const std::string& c) {
                return folder == c || folder.rfind(c + "/", 0) == 0;
            });
            if (!covered) counted.insert(folder);
        }

    LibraryFacts facts;
    facts.count = static_cast<int>(counted.size());
    for (const std::string& path : external) facts.preserved.emplace_back(path);
    return facts;
}

// The user waits on this check: the table is read on a few threads.
bool defaultActivity(const Bottle& bottle) {
    return LauncherUninstallActivity::isActive(bottle, ProcessFacts::system(), LauncherUninstallActivity::waitedCheckReaders);
}

// The bottle a plan is about: its name from the record (the workspace checks the record's
// identity), its folder confined to the data root.
Bottle ownedBottle(const LauncherWorkspace& workspace, const std::optional<LauncherEntry>& entry) {
    const std::string name = entry ? workspace.bottle(*entry).name : "main";
    return Bottle{name, LauncherWorkspace::checked(fs::path(standardized(workspace.root() / "Bottles" / name)),
                                                   workspace.root())};
}

// Whether the environment is in use is asked only when `askActivity` (the uninstall itself asks
// at its commit point, right before the environment moves).
LauncherUninstallPlan makePlan(const LauncherWorkspace& workspace, const std::optional<std::string>& id,
                               const UninstallActivityTest& isActive, bool askActivity) {
    directoriesAreOwned(workspace);
    const fs::path root = workspace.root();
    std::optional<LauncherEntry> entry;
    std::optional<std::string> recordBytes;
    if (id) {
        const fs::path record = root / "Launchers" / (asciiUppercased(*id) + ".json");
        if (!localFile(record, root, false)) refuseUninstall(invalidRecord);
        std::error_code error;
        const std::uintmax_t size = fs::file_size(record, error);
        if (error) throw FileError(record, error.message(), "read");
        if (size > recordLimit) refuseUninstall(invalidRecord);
        workspace.validateRoot();
        // The workspace's own path check; once the stored id matches the given one it names the
        // same file as `record`, which is read once for both the decoding and the planned bytes.
        (void)workspace.entryFile(*id);
        recordBytes = readRecordFile(record, recordLimit);
        LauncherEntry decoded = decodeLauncherEntry(*recordBytes);
        if (decoded.id != asciiUppercased(*id)) refuseUninstall("The launcher identity does not match.");
        entry = std::move(decoded);
    }
    Bottle bottle;
    UninstallFileIdentity identity;
    LibraryFacts facts;
    const auto inspect = [&] {
        if (entry) workspace.validate(*entry);
        bottle = ownedBottle(workspace, entry);
        identity = identityOf(bottle.prefix);
        facts = libraryFacts(bottle, entry);
    };
    if (!askActivity) {
        inspect();
    } else {
        const UninstallActivityTest activityTest = isActive ? isActive : UninstallActivityTest(defaultActivity);
        // The look at the process table takes longest: it runs beside the rest of the plan, on the
        // bottle the record names. Its answer counts only for the bottle the checked plan ends
        // with; otherwise, or when it failed, it is asked again there, so that its failure and
        // every failure of the plan reach the caller as they would one after the other.
        std::optional<Bottle> scanned;
        bool active = true;
        forEachConcurrently(2, 2, [&](std::size_t job) {
            if (job == 1) return inspect();
            try {
                Bottle candidate = ownedBottle(workspace, entry);
                active = activityTest(candidate);
                scanned = std::move(candidate);
            } catch (...) {
            }
        });
        if (!scanned || !(*scanned == bottle)) active = activityTest(bottle);
        if (active) refuseUninstall(LauncherWorkspace::stopEnvironmentMessage);
    }
    return LauncherUninstallPlan{id ? std::optional<std::string>(asciiUppercased(*id)) : std::nullopt,
                                 entry ? entry->name : "Steam",
                                 bottle.prefix,
                                 facts.count,
                                 std::move(facts.preserved),
                                 fs::path(standardized(root)),
                                 identity,
                                 std::move(recordBytes)};
}

bool samePlan(const LauncherUninstallPlan& fresh, const LauncherUninstallPlan& given) {
    return fresh.root == given.root && fresh.ownedPrefix == given.ownedPrefix &&
           fresh.prefixIdentity == given.prefixIdentity && fresh.recordBytes == given.recordBytes &&
           fresh.name == given.name && fresh.detectedGameCount == given.detectedGameCount &&
           fresh.preservedExternalLibraries == given.preservedExternalLibraries;
}

// The record without its installation: identity, name, kind, creation time and legacy marker kept.
std::string resetRecord(const std::string& recordBytes) {
    const LauncherEntry planned = decodeLauncherEntry(recordBytes);
    LauncherEntry reset(planned.id, planned.name, planned.kind);
    reset.createdAt = planned.createdAt;
    reset.legacyEnvironment = planned.legacyEnvironment;
    return encodeLauncherEntry(reset);
}

bool absent(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// A step of the transaction; a kill test stops here and a fault test fails the step that follows.
void uninstallBoundary(const char* step) { StepBoundary::reach(std::string("uninstall.") + step); }

class Uninstall {
public:
    Uninstall(const LauncherWorkspace& workspace, const LauncherUninstallPlan& plan, UninstallActivityTest isActive,
              UninstallTrashMove trash)
        : workspace_(workspace), plan_(plan), isActive_(std::move(isActive)), trash_(std::move(trash)) {}

    LauncherUninstallResult run() {
        // Whether the environment is in use is asked once, at the commit point right before the
        // move (asked in the fresh plan too it would only cost another look at every process, and
        // nothing before that point is more than a note in a folder of our own). The look at the
        // process table takes longest, so it runs from the start, beside the fresh plan and the
        // staging, which wait mostly on the disk; the move waits for both. Under the workspace
        // lock no launch of ours starts meanwhile, and a plan that is no longer the confirmed one
        // fails before the answer counts.
        const Bottle bottle{plan_.ownedPrefix.filename().string(), plan_.ownedPrefix};
        bool active = true;
        std::exception_ptr activityFailure;
        forEachConcurrently(2, 2, [&](std::size_t job) {
            if (job == 1) return prepare();
            try {
                active = (isActive_ ? isActive_ : defaultActivity)(bottle);
            } catch (...) {
                activityFailure = std::current_exception();
            }
        });
        const bool mainSteam = !plan_.launcherID;
        try {
            if (activityFailure) std::rethrow_exception(activityFailure);
            if (active) refuseUninstall(LauncherWorkspace::stopEnvironmentMessage);
            if (!(identityOf(plan_.ownedPrefix) == plan_.prefixIdentity))
                refuseUninstall(LauncherWorkspace::stopEnvironmentMessage);
            uninstallBoundary("move");
            AtomicSwap::renameExclusive(plan_.ownedPrefix, recovery_ / plan_.ownedPrefix.filename());
        } catch (const std::exception&) {
            cleanUp();
        }
        try {
            // The move is on disk before the record is reset: a power cut must not bring back an
            // environment whose record says it is gone. A rename between two folders lands whole
            // once either is synced; this sync of the recovery folder lands the notes' names with
            // it, so the environment never shows there without its note. A failure here puts it
            // back (not cleanUp(), which would remove it with the recovery folder). The new record
            // (or receipt) is staged and synced meanwhile: until record() renames it, it is only a
            // temporary, which a later writer sweeps if a power cut leaves it.
            std::optional<StagedFileWrite> staged;
            forEachConcurrently(2, 2, [&](std::size_t job) {
                if (job == 0) {
                    syncFolder(recovery_);
                } else if (mainSteam) {
                    staged.emplace(receiptFile(), LauncherUninstallText::encodeReceipt(
                                                      {1, "main", transactionID_, LauncherEntry::now()}));
                } else {
                    staged.emplace(recordFile(), resetRecord(*plan_.recordBytes));
                }
            });
            uninstallBoundary("moved");
            // The reset record (or receipt) is on disk before the environment can land in the Trash.
            // The Trash move of our own syncs its folder beside the Trash note; before a move of
            // the caller's, the write syncs it itself.
            const fs::path recordFolder = (mainSteam ? receiptFile() : recordFile()).parent_path();
            record(*staged, trash_ ? FolderSync::now : FolderSync::byCaller);
            uninstallBoundary("trash");
            const fs::path trashed = trash_ ? trash_(recovery_) : platform::moveToTrash(recovery_, {recordFolder});
            // A returned uninstall is in the Trash for good, not back in the data root after a power
            // cut: the folder it went to is synced, which lands the rename in both. The move itself
            // is done: a failed sync must not send restore() after it.
            try {
                syncFolder(trashed.parent_path());
            } catch (const std::exception&) {
            }
            uninstallBoundary("trashed");
            return {trashed};
        } catch (const std::exception&) {
            restore();
        }
    }

private:
    fs::path recordFile() const {
        return workspace_.root() / "Launchers" / (*plan_.launcherID + ".json");
    }
    fs::path receiptFile() const { return workspace_.root() / receiptName; }

    // The plan again, as the person confirmed it, then the recovery folder with its notes. A
    // failure after the folder was made removes it again.
    void prepare() {
        const LauncherUninstallPlan fresh = makePlan(workspace_, plan_.launcherID, isActive_, false);
        if (!samePlan(fresh, plan_)) refuseUninstall("This installation changed. Review its uninstall details again.");
        plan_ = fresh;
        recovery_ = workspace_.root() / ("Halvorn Uninstall " + asciiUppercased(newUUIDString()));
        transactionID_ = recovery_.filename().string().substr(std::string("Halvorn Uninstall ").size());
        if (!absent(recovery_)) refuseUninstall("The uninstall recovery folder already exists. Nothing was changed.");
        if (!plan_.launcherID) previousReceipt_ = receiptBytes(workspace_);
        uninstallBoundary("checked");
        if (::mkdir(recovery_.c_str(), 0700) != 0) throw FileError::fromErrno(recovery_, errno, "create");
        try {
            uninstallBoundary("created");
            const std::string note =
                LauncherUninstallText::restoreNote(plan_.name, plan_.ownedPrefix, workspace_.root() / "Launchers");
            std::vector<AtomicFileContents> notes;
            if (plan_.launcherID) notes.push_back({*plan_.launcherID + ".json", *plan_.recordBytes});
            if (previousReceipt_) notes.push_back({"previous-main-uninstall.json", *previousReceipt_});
            notes.push_back({"RESTORE.txt", note});
            uninstallBoundary("write.notes");
            // Side by side: the notes (their bytes synced now, their names landing with the move's
            // sync of the recovery folder) and the recovery folder's own name, which must outlive a
            // power cut before the environment moves into it.
            forEachConcurrently(2, 2, [&](std::size_t job) {
                if (job == 0) return writeFilesAtomically(recovery_, notes, FolderSync::byCaller);
                syncFolder(workspace_.root());
            });
        } catch (const std::exception&) {
            cleanUp();
        }
    }

    // Puts the record (or receipt) staged during the move's sync in place.
    void record(StagedFileWrite& staged, FolderSync sync) {
        if (plan_.launcherID) {
            const std::string current = readRecordFile(recordFile(), recordLimit);
            if (current != *plan_.recordBytes) refuseUninstall("The launcher record changed during uninstall. Try again.");
            recordTouched_ = true;
            uninstallBoundary("write.record");
        } else {
            receiptTouched_ = true;
            uninstallBoundary("write.receipt");
        }
        staged.publish(sync);
        uninstallBoundary("recorded");
    }

    [[noreturn]] void composed(const std::string& cause) const {
        refuseUninstall("Uninstall could not finish. Your files are preserved for recovery at " + recovery_.string() + ". " +
               cause);
    }

    // Removes the recovery folder and rethrows the error being handled, the one that started the
    // clean-up or the restore. Called only from a handler.
    [[noreturn]] void cleanUp() {
        try {
            uninstallBoundary("cleanup");
            files::removeAll(recovery_);
        } catch (const std::exception& error) {
            composed(error.what());
        }
        throw;
    }

    // Puts back what the uninstall changed, then cleans up. Called only from a handler.
    [[noreturn]] void restore() {
        if (!absent(plan_.ownedPrefix)) composed("Another environment appeared at the original location.");
        try {
            // In the reverse order of the uninstall: the record first, then the environment, so that
            // a power cut between the two leaves what a cut between the move and the record does,
            // never a reset record beside an environment in place.
            if (recordTouched_) {
                uninstallBoundary("restore.record");
                writeFileAtomically(recordFile(), *plan_.recordBytes);
            }
            if (receiptTouched_) {
                uninstallBoundary("restore.receipt");
                if (previousReceipt_) {
                    writeFileAtomically(receiptFile(), *previousReceipt_);
                } else if (!absent(receiptFile())) {
                    files::remove(receiptFile());
                    syncFolder(workspace_.root());
                }
            }
            uninstallBoundary("restore.move");
            AtomicSwap::renameExclusive(recovery_ / plan_.ownedPrefix.filename(), plan_.ownedPrefix);
            // Either folder's sync lands the rename in both.
            syncFolder(plan_.ownedPrefix.parent_path());
        } catch (const std::exception& error) {
            composed(error.what());
        }
        cleanUp();
    }

    const LauncherWorkspace& workspace_;
    LauncherUninstallPlan plan_;
    UninstallActivityTest isActive_;
    UninstallTrashMove trash_;
    fs::path recovery_;
    std::string transactionID_;
    std::optional<std::string> previousReceipt_;
    bool recordTouched_ = false;
    bool receiptTouched_ = false;
};

} // namespace

std::string LauncherUninstallPlan::id() const { return launcherID ? asciiUppercased(*launcherID) : "main-steam"; }

LauncherUninstallPlan planUninstall(const LauncherWorkspace& workspace, const std::optional<std::string>& id,
                                    const UninstallActivityTest& isActive) {
    // Checked before the lock, whose taking makes the workspace's missing folders.
    directoriesAreOwned(workspace);
    return workspace.withMutation([&](const WorkspaceLock&) { return makePlan(workspace, id, isActive, true); });
}

LauncherUninstallResult uninstall(const LauncherWorkspace& workspace, const LauncherUninstallPlan& plan,
                                  const UninstallActivityTest& isActive, const UninstallTrashMove& trash) {
    directoriesAreOwned(workspace);
    return workspace.withMutation(
        [&](const WorkspaceLock&) { return Uninstall(workspace, plan, isActive, trash).run(); });
}

bool wasMainSteamUninstalled(const LauncherWorkspace& workspace) {
    try {
        directoriesAreOwned(workspace);
        const auto bytes = receiptBytes(workspace);
        if (!bytes) return false;
        const auto receipt = LauncherUninstallText::decodeReceipt(*bytes);
        if (!receipt || receipt->schema != 1 || receipt->bottleName != "main") return false;
        const fs::path main = workspace.root() / "Bottles" / "main";
        struct stat info {};
        if (::lstat(main.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
        const bool setUp = localFile(main / "drive_c", main, true) && localFile(main / "system.reg", main, false) &&
                           localFile(SteamInstaller::steamExe(Bottle{"main", main}), main, false);
        if (!setUp) return true;
        return !localFile(main / ".marrowdew-setup-v1", main, false);
    } catch (const std::exception&) {
        return false;
    }
}

namespace LauncherUninstallText {

std::vector<std::string> steamLibraryPaths(std::string_view vdf) {
    static constexpr std::string_view key = "\"path\"";
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    std::vector<std::string> paths;
    size_t at = 0;
    while ((at = vdf.find(key, at)) != std::string_view::npos) {
        size_t i = at + key.size();
        while (i < vdf.size() && isSpace(vdf[i])) ++i;
        if (i < vdf.size() && vdf[i] == '"') {
            const size_t close = vdf.find('"', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                paths.emplace_back(vdf.substr(i + 1, close - i - 1));
                at = close + 1;
                continue;
            }
        }
        ++at;
    }
    return paths;
}

std::optional<EpicItem> epicItem(std::string_view text) {
    try {
        const auto document = jsoncoding::parseDocument(text);
        if (!document.is_object()) return std::nullopt;
        const auto location = document.find("InstallLocation");
        if (location == document.end() || !location->is_string()) return std::nullopt;
        EpicItem item;
        item.installLocation = location->get<std::string>();
        const auto incomplete = document.find("bIsIncompleteInstall");
        item.incomplete = incomplete != document.end() && incomplete->is_boolean() && incomplete->get<bool>();
        const auto launch = document.find("LaunchExecutable");
        if (launch != document.end() && launch->is_string()) {
            std::string value = launch->get<std::string>();
            if (value.find("..") == std::string::npos) item.launchExecutable = std::move(value);
        }
        return item;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string encodeReceipt(const MainSteamUninstallReceipt& receipt) {
    nlohmann::ordered_json json;
    json["schema"] = receipt.schema;
    json["bottleName"] = receipt.bottleName;
    json["transactionID"] = receipt.transactionID;
    json["removedAt"] = receipt.removedAt;
    return json.dump();
}

std::optional<MainSteamUninstallReceipt> decodeReceipt(std::string_view text) {
    try {
        const auto document = jsoncoding::parseDocument(text);
        jsoncoding::expectObject(document, "");
        MainSteamUninstallReceipt receipt;
        receipt.schema = jsoncoding::asInt32(jsoncoding::requiredValue(document, "schema"), "schema");
        receipt.bottleName = jsoncoding::requiredString(document, "bottleName");
        receipt.transactionID = jsoncoding::requiredString(document, "transactionID");
        const auto& removedAt = jsoncoding::requiredValue(document, "removedAt");
        if (!removedAt.is_number()) return std::nullopt;
        receipt.removedAt = removedAt.get<double>();
        // A number past the double range reads as infinity, which has no JSON form to write back.
        if (!std::isfinite(receipt.removedAt)) return std::nullopt;
        return receipt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string restoreNote(const std::string& name, const fs::path& ownedPrefix, const fs::path& launchersFolder) {
    return "Halvorn uninstall recovery\n\nEnvironment: " + name + "\nOriginal location: " + ownedPrefix.string() +
           "\n\nQuit Halvorn before restoring. Move the environment folder back\nto its original location only if "
           "that location is still absent.\nIf a launcher JSON file is included, restore it to:\n" +
           launchersFolder.string() +
           "\n\nExternal libraries, native launchers, shared graphics engines and\nseparate account connections "
           "were not moved.";
}

} // namespace LauncherUninstallText

} // namespace kw

#include "Updates/AppSlotInstall.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Updates/AppArchiveMemberCheck.hpp"
#include "Updates/AppUpdateError.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kw::AppSlotInstall {

namespace {

using jsoncoding::json;

constexpr char lockName[] = ".update.lock";
constexpr char nextLinkName[] = ".current-next";
constexpr char selfCheckArgument[] = "--self-check";

const char* stateName(Journal::State state) {
    switch (state) {
    case Journal::State::preparing: return "preparing";
    case Journal::State::switching: return "switching";
    case Journal::State::switched: return "switched";
    case Journal::State::trial: return "trial";
    }
    return "";
}

bool isSlotName(const std::string& name) { return name == slotA || name == slotB; }

// Whether a program runs from `slot` by its executable's path: one of a build from before the run
// locks holds none. A process table that cannot be read counts as one running.
bool slotExecutableRuns(const fs::path& folder, const std::string& slot) {
    const auto running = ProcessFacts::system().processesRunningFrom(slotPath(folder, slot));
    return !running || !running->empty();
}

// Whether a program of `slot` runs: its run lock is held, or a process runs an executable of the
// slot. Asked under the update lock, under which alone the lock is ever taken exclusively.
bool programOfSlotRuns(const fs::path& folder, const std::string& slot) {
    try {
        const FileLock probe(slotLockPath(folder, slot), FileLock::Mode::tryOnly);
        return slotExecutableRuns(folder, slot);
    } catch (const LockBusyError&) {
        return true;
    }
}
std::string otherSlot(const std::string& slot) { return slot == slotA ? slotB : slotA; }
std::string linkText(const std::string& slot) { return "slots/" + slot; }

FileLock lockFolder(const fs::path& folder, FileLock::Mode mode) {
    try {
        return FileLock(folder / lockName, mode);
    } catch (const LockBusyError&) {
        throw AppUpdateError::updateInProgress();
    } catch (const FileError& error) {
        throw AppUpdateError::transactionFailed(error.description());
    }
}

void writeJournal(const fs::path& folder, const Journal& journal) {
    StepBoundary::reach(std::string("appupdate.journal-") + stateName(journal.state) + "-writing");
    writeFileAtomically(journalPath(folder), journal.encode());
    StepBoundary::reach(std::string("appupdate.journal-") + stateName(journal.state) + "-written");
}

void removeJournal(const fs::path& folder) {
    StepBoundary::reach("appupdate.journal-removing");
    std::error_code error;
    fs::remove(journalPath(folder), error);
    if (error) throw FileError(journalPath(folder), error.message(), "remove");
    syncFolder(folder);
    StepBoundary::reach("appupdate.journal-removed");
}

// Points `current` at `slot` in one step: a fresh link beside it, renamed over it, the folder
// synced. Nothing to do when it already names the slot.
void pointCurrentAt(const fs::path& folder, const std::string& slot) {
    if (activeSlot(folder) == slot) return;
    const fs::path next = folder / nextLinkName;
    std::error_code ignored;
    fs::remove(next, ignored);
    StepBoundary::reach("appupdate.link-making");
    if (::symlink(linkText(slot).c_str(), next.c_str()) != 0) throw FileError::fromErrno(next, errno, "create");
    StepBoundary::reach("appupdate.link-made");
    if (::rename(next.c_str(), currentLink(folder).c_str()) != 0)
        throw FileError::fromErrno(currentLink(folder), errno, "replace");
    StepBoundary::reach("appupdate.link-renamed");
    syncFolder(folder);
    StepBoundary::reach("appupdate.folder-synced");
}

void checkMembers(const fs::path& archive) {
    AppArchiveMemberCheck check;
    std::mutex mutex;
    const ShellResult listing = ShellRunner::run("/usr/bin/tar", AppArchiveMemberCheck::listingArguments(archive.string()),
                                                 {.onLine =
                                                      [&](const std::string& line) {
                                                          std::lock_guard lock(mutex);
                                                          check.addLine(line);
                                                      },
                                                  .timeoutSeconds = 600.0});
    std::lock_guard lock(mutex);
    if (listing.exitCode != 0) throw AppUpdateError::invalidArchive("tar could not read the archive");
    if (auto refused = check.finish()) throw AppUpdateError::invalidArchive(*refused);
}

// A release may carry folders without write permission for their owner, and tar keeps the modes
// it unpacks: without this, an unprivileged owner could never remove the slot again. Links are
// not followed; only folders the user owns are changed.
void makeFoldersWritable(const fs::path& root) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
    if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(root.c_str(), (info.st_mode & 07777) | S_IRWXU);
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) makeFoldersWritable(it->path());
    }
}

void extract(const fs::path& archive, const fs::path& slot) {
    // tar names a member before it writes it, so the file the previous line named is whole: its
    // writeback starts while tar unpacks the rest, and the slot's sync mostly finds it on disk. A
    // name tar had to escape is not the file's own and is left to the sync.
    std::optional<fs::path> unpacking;
    std::mutex mutex;
    const ShellResult extraction = ShellRunner::run(
        "/usr/bin/tar",
        {"-xv", "--no-same-owner", "--no-overwrite-dir", "-f", archive.string(), "-C", slot.string()},
        {.onLine =
             [&](const std::string& line) {
                 std::lock_guard lock(mutex);
                 if (unpacking) startWriteback(*unpacking);
                 unpacking.reset();
                 if (!line.empty() && line.find('\\') == std::string::npos && line.back() != '/')
                     unpacking = slot / line;
             },
         .timeoutSeconds = 900.0});
    if (extraction.exitCode != 0) throw AppUpdateError::invalidArchive("tar could not unpack the archive");
    // The listing was judged before; what is on disk is judged again.
    if (auto leaving = ArchiveEntryChecker::firstItemLeaving(slot))
        throw AppUpdateError::invalidArchive("unsafe member " + *leaving);
}

void healthCheck(const fs::path& slot, int64_t build, double timeoutSeconds) {
    const fs::path program = slot / AppArchiveMemberCheck::programPath;
    ShellResult result;
    try {
        // In a group of its own: what a self-check that hangs has started ends with it.
        result = ShellRunner::run(program, {selfCheckArgument},
                                  {.currentDirectory = slot,
                                   .drainGraceSeconds = 1.0,
                                   .timeoutSeconds = timeoutSeconds,
                                   .ownProcessGroup = true});
    } catch (const ShellError& error) {
        if (error.kind() == ShellError::Kind::timedOut) {
            throw AppUpdateError::healthCheckFailed("no answer within " + ShellError::formatSeconds(timeoutSeconds) +
                                                    " seconds");
        }
        throw AppUpdateError::healthCheckFailed(error.description());
    }
    if (!result.succeeded())
        throw AppUpdateError::healthCheckFailed("the self-check ended with status " + std::to_string(result.exitCode));
    std::string_view output = trimmingAsciiBlanks(result.output);
    const auto lastBreak = output.find_last_of('\n');
    const std::string_view reported = trimmingAsciiBlanks(lastBreak == std::string_view::npos ? output : output.substr(lastBreak + 1));
    if (reported != std::to_string(build)) {
        throw AppUpdateError::healthCheckFailed("the self-check reported build \"" + std::string(reported) +
                                                "\" instead of " + std::to_string(build));
    }
}

// Runs a step; a ground failure (files, processes) becomes the update's own error.
template <typename Step>
auto guarded(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const AppUpdateError&) {
        throw;
    } catch (const Error& error) {
        throw AppUpdateError::transactionFailed(error.description());
    }
}

std::string requireActive(const fs::path& folder) {
    auto active = activeSlot(folder);
    if (!active) throw AppUpdateError::notInstalledInSlots(folder.string());
    return *active;
}

} // namespace

fs::path slotPath(const fs::path& folder, const std::string& slot) { return folder / "slots" / slot; }
fs::path currentLink(const fs::path& folder) { return folder / "current"; }
fs::path journalPath(const fs::path& folder) { return folder / "update-journal.json"; }
fs::path programPath(const fs::path& folder) { return currentLink(folder) / AppArchiveMemberCheck::programPath; }
fs::path programPath(const fs::path& folder, const std::string& slot) {
    return slotPath(folder, slot) / AppArchiveMemberCheck::programPath;
}
fs::path slotLockPath(const fs::path& folder, const std::string& slot) { return folder / (".slot-" + slot + ".lock"); }

std::optional<SlotHold> SlotHold::take(const fs::path& folder, const std::string& slot) {
    fs::path path = slotLockPath(folder, slot);
    FileDescriptor file = FileDescriptor::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644, "lock");
    if (retryingOnInterrupt([&] { return ::flock(file.get(), LOCK_SH | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw FileError::fromErrno(path, errno, "lock");
    }
    return SlotHold(std::move(path), std::move(file));
}

std::optional<SlotHold> SlotHold::adoptPassed(const fs::path& folder, const std::string& slot) {
    const char* passed = std::getenv(slotHoldVariable);
    if (!passed) return std::nullopt;
    const std::string text = passed;
    ::unsetenv(slotHoldVariable);
    int fd = -1;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), fd);
    if (failure != std::errc() || end != text.data() + text.size() || fd <= STDERR_FILENO) return std::nullopt;
    // Only a descriptor of this very lock file is taken over; anything else is left alone.
    fs::path path = slotLockPath(folder, slot);
    struct stat held {};
    struct stat lock {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &lock) != 0 || held.st_dev != lock.st_dev ||
        held.st_ino != lock.st_ino) {
        return std::nullopt;
    }
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return SlotHold(std::move(path), FileDescriptor(fd));
}

void SlotHold::passAcrossExec() {
    const int flags = ::fcntl(file_.get(), F_GETFD);
    if (flags < 0 || ::fcntl(file_.get(), F_SETFD, flags & ~FD_CLOEXEC) != 0) throw FileError::fromErrno(path_, errno, "lock");
    if (::setenv(slotHoldVariable, std::to_string(file_.get()).c_str(), 1) != 0) throw FileError::fromErrno(path_, errno, "lock");
}

std::optional<std::string> activeSlot(const fs::path& folder) {
    std::error_code error;
    const fs::path target = fs::read_symlink(currentLink(folder), error);
    if (error) return std::nullopt;
    const std::string text = target.string();
    if (text.rfind("slots/", 0) != 0) return std::nullopt;
    const std::string slot = text.substr(6);
    if (!isSlotName(slot)) return std::nullopt;
    struct stat info {};
    if (::lstat(slotPath(folder, slot).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return slot;
}

void checkInstallFolder(const fs::path& folder) {
    requireActive(folder);
    // The user's own folders, writable by their owner: a folder another account owns (a system
    // package) or one made read-only is not replaced behind its owner's back, even by a user whose
    // privileges would let the write through.
    for (const fs::path& place : {folder, folder / "slots"}) {
        struct stat info {};
        if (::stat(place.c_str(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & S_IWUSR) == 0 ||
            ::access(place.c_str(), W_OK | X_OK) != 0) {
            throw AppUpdateError::installFolderNotWritable(folder.string());
        }
    }
}

Journal Journal::decode(const std::string& bytes) {
    using namespace jsoncoding;
    const json document = parseDocument(bytes);
    expectObject(document, "");
    Journal journal;
    const std::string state = requiredString(document, "state");
    bool known = false;
    for (State candidate : {State::preparing, State::switching, State::switched, State::trial}) {
        if (state == stateName(candidate)) {
            journal.state = candidate;
            known = true;
        }
    }
    if (!known) throw DecodingError(DecodingError::Case::dataCorrupted, "state", "an unknown journal state");
    journal.from = requiredString(document, "from");
    journal.to = requiredString(document, "to");
    journal.build = requiredInt64(document, "build");
    if (!isSlotName(journal.from) || !isSlotName(journal.to) || journal.from == journal.to)
        throw DecodingError(DecodingError::Case::dataCorrupted, "to", "two different slots");
    return journal;
}

std::string Journal::encode() const {
    return jsoncoding::encodePrettySorted(json{{"state", stateName(state)}, {"from", from}, {"to", to}, {"build", build}});
}

std::optional<Journal> readJournal(const fs::path& folder) {
    const fs::path file = journalPath(folder);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return std::nullopt;
    return Journal::decode(readRecordFile(file));
}

Prepared prepare(const fs::path& folder, const fs::path& archive, int64_t build, double healthCheckTimeoutSeconds,
                 const std::optional<std::string>& runningSlot) {
    const FileLock lock = lockFolder(folder, FileLock::Mode::tryOnly);
    StepBoundary::reach("appupdate.locked");
    return guarded([&]() -> Prepared {
        if (auto journal = readJournal(folder)) {
            // Only an update that never finished its slot may be replaced; anything later is the
            // starter's to settle.
            if (journal->state != Journal::State::preparing)
                throw AppUpdateError::transactionFailed(
                    "an earlier update has not finished; quit every open copy of Halvorn Duro and start it again");
        }
        const std::string from = requireActive(folder);
        // A program `current` has left behind (a second start switched past it, or it was started
        // by hand from the other slot) would otherwise take its own slot for the inactive one.
        if (runningSlot && *runningSlot != from) {
            throw AppUpdateError::transactionFailed(
                "this copy of Halvorn Duro is not the installed version; start Halvorn Duro again to update it");
        }
        const std::string to = otherSlot(from);
        const fs::path slot = slotPath(folder, to);
        // Held until the slot is written and checked: no program of it runs meanwhile.
        // A program that holds no lock (one of a build from before the locks) is seen by its
        // executable; looked for once the lock keeps new ones out.
        std::optional<FileLock> writing;
        try {
            writing.emplace(slotLockPath(folder, to), FileLock::Mode::tryOnly);
        } catch (const LockBusyError&) {
        }
        if (!writing || slotExecutableRuns(folder, to)) {
            throw AppUpdateError::transactionFailed(
                "an older copy of Halvorn Duro is still running; quit it to update Halvorn Duro");
        }
        writeJournal(folder, {Journal::State::preparing, from, to, build});
        // A refused update leaves no journal behind; its half-written slot is inactive and the
        // next update clears it.
        struct DropJournalUnlessDone {
            const fs::path& folder;
            bool done = false;
            ~DropJournalUnlessDone() {
                if (done) return;
                std::error_code ignored;
                fs::remove(journalPath(folder), ignored);
            }
        } dropJournal{folder};

        StepBoundary::reach("appupdate.slot-clearing");
        std::error_code error;
        makeFoldersWritable(slot);
        fs::remove_all(slot, error);
        if (error) throw FileError(slot, error.message(), "remove");
        fs::create_directories(slot, error);
        if (error) throw FileError(slot, error.message(), "create");
        StepBoundary::reach("appupdate.slot-cleared");

        checkMembers(archive);
        extract(archive, slot);
        StepBoundary::reach("appupdate.extracted");
        syncTree(slot);
        StepBoundary::reach("appupdate.synced");
        healthCheck(slot, build, healthCheckTimeoutSeconds);
        StepBoundary::reach("appupdate.health-checked");

        writeJournal(folder, {Journal::State::switching, from, to, build});
        dropJournal.done = true;
        return {from, to, build};
    });
}

void switchTo(const fs::path& folder, const Prepared& prepared) {
    const FileLock lock = lockFolder(folder, FileLock::Mode::wait);
    guarded([&] {
        const auto journal = readJournal(folder);
        if (!journal || journal->state != Journal::State::switching || journal->to != prepared.to ||
            journal->build != prepared.build) {
            throw AppUpdateError::transactionFailed("the prepared update is no longer current");
        }
        pointCurrentAt(folder, prepared.to);
        writeJournal(folder, {Journal::State::switched, prepared.from, prepared.to, prepared.build});
    });
}

namespace {

// settle() with the update lock already held.
Settlement settleLocked(const fs::path& folder) {
    std::optional<Journal> journal;
    try {
        journal = readJournal(folder);
    } catch (const Error&) {
        // Every journal is written whole; one that cannot be read is not ours to act on. `current`
        // names a complete slot in every state, so it is started as it is.
        journal.reset();
        std::error_code ignored;
        fs::remove(journalPath(folder), ignored);
    }
    Settlement outcome = Settlement::nothing;
    if (journal) {
        switch (journal->state) {
        case Journal::State::preparing:
            // `current` was never touched; the half-written slot is cleared by the next update.
            removeJournal(folder);
            outcome = Settlement::droppedPreparation;
            break;
        case Journal::State::switching:
            // The program that prepared the switch still runs and may be holding its install until
            // nothing it runs would be disturbed: switching under it would leave it running from
            // the slot the next update clears. The old slot starts again, the journal stays.
            if (programOfSlotRuns(folder, journal->from)) {
                pointCurrentAt(folder, journal->from);
                outcome = Settlement::switchWaiting;
                break;
            }
            pointCurrentAt(folder, journal->to);
            [[fallthrough]];
        case Journal::State::switched:
            writeJournal(folder, {Journal::State::trial, journal->from, journal->to, journal->build});
            outcome = Settlement::startingNew;
            break;
        case Journal::State::trial:
            // A trial that has not confirmed is a failed one only once its program is gone: a
            // second start during the first start finds it still running.
            if (programOfSlotRuns(folder, journal->to)) {
                outcome = Settlement::trialUnderway;
                break;
            }
            pointCurrentAt(folder, journal->from);
            removeJournal(folder);
            outcome = Settlement::rolledBack;
            break;
        }
    }
    std::error_code ignored;
    fs::remove(folder / nextLinkName, ignored);
    requireActive(folder);
    return outcome;
}

} // namespace

Settlement settle(const fs::path& folder) {
    const FileLock lock = lockFolder(folder, FileLock::Mode::wait);
    return settleLocked(folder);
}

Start settleForStart(const fs::path& folder) {
    const FileLock lock = lockFolder(folder, FileLock::Mode::wait);
    Start start;
    start.settlement = settleLocked(folder);
    start.slot = requireActive(folder);
    start.hold = guarded([&] { return SlotHold::take(folder, start.slot); });
    return start;
}

void confirmStart(const fs::path& folder) {
    const FileLock lock = lockFolder(folder, FileLock::Mode::wait);
    std::optional<Journal> journal;
    try {
        journal = readJournal(folder);
    } catch (const Error&) {
        return;
    }
    if (journal && journal->state == Journal::State::trial && activeSlot(folder) == journal->to) removeJournal(folder);
}

} // namespace kw::AppSlotInstall

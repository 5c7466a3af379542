// The guards every change of a bottle's graphics state rests on, and the two ways a file is
// published: copy-then-rename for files that are replaced, first-writer-wins for write-once files.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"
#include "GraphicsActivation/StepDigests.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Concurrently.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/UUID.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

namespace {

// A stack places a dozen DLLs at most: four threads take most of their hashing and flushing off
// the clock without crowding a two-core machine (fewer where fewer cores are ours).
constexpr size_t fileThreads = 4;

// The code is passed in rather than read here, because closing or removing a file on the way may
// overwrite `errno`.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// A byte copy into a new file: a clone where the file system offers one, else copy_file_range,
// else read/write. Its writeback is started but not waited for: flushCopies does that, for all
// copies of a batch at once.
void copyContents(const fs::path& source, const fs::path& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throwErrno("cannot open the source", source, errno);
    // The attributes come from the open descriptor, so size and mode belong to the file being
    // copied even if its path is replaced meanwhile.
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        int err = errno;
        ::close(in);
        throwErrno("cannot read the source's attributes", source, err);
    }
    // `O_EXCL` demands a new file and so keeps an existing one from being overwritten. Only the
    // ordinary permission bits are carried over, still subject to the process's umask.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        throwErrno("cannot create the copy", target, err);
    }
    // For failures after both files are open. Arguments are evaluated before the call, so an
    // `errno` passed in survives the two closes.
    auto fail = [&](const char* what, const fs::path& path, int err) {
        ::close(in);
        ::close(out);
        throwErrno(what, path, err);
    };
    // A successful clone already holds all the content, so the whole copying part is skipped. A
    // refusal for whatever reason falls through to copying.
    if (::ioctl(out, FICLONE, in) != 0) {
        off_t left = st.st_size;
        bool plain = false;
        while (left > 0 && !plain) {
            // May copy less than asked: if 4 MiB of a 10 MiB file are done, `left` becomes 6 MiB
            // and the loop goes on. An empty file skips the loop altogether.
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // These codes mean that the call does not work for this pair of files, which plain
                // reading and writing can still handle. Other codes are real failures.
                if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
                    plain = true;
                    break;
                }
                fail("cannot copy", source, errno);
            }
            // The source ended earlier than its size said; without this stop the loop would not
            // end.
            if (n == 0) break;
            left -= n;
        }
        if (plain) {
            // Earlier rounds may have copied a part and moved both file positions, so both are
            // rewound and the target emptied before starting over.
            if (::lseek(in, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) < 0)
                fail("cannot copy", source, errno);
            char buffer[1 << 16];
            for (;;) {
                ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    fail("cannot read", source, errno);
                }
                if (n == 0) break;
                const char* p = buffer;
                // `write` may take fewer bytes than offered: of 65,536 read, 40,000 may go out
                // first, and the remaining 25,536 follow in the next round.
                while (n > 0) {
                    ssize_t w = ::write(out, p, static_cast<size_t>(n));
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        fail("cannot write", target, errno);
                    }
                    p += w;
                    n -= w;
                }
            }
        }
    }
#ifdef __linux__
    (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE); // only a head start for the flush
#endif
    ::close(in);
    // Some file systems report a delayed write error only on closing, so the target's result is
    // checked while the source's is not.
    if (::close(out) != 0) throwErrno("cannot close the copy", target, errno);
}

// Waits until every copy is on disk; with `digests`, returns the digest of each copy too. The
// fsyncs are issued after all copies were written, and side by side, so their waits overlap (one
// commit carries several) instead of adding up; a copy is hashed before its own fsync, while the
// writeback of all of them runs.
std::vector<std::string> flushCopies(const std::vector<fs::path>& copies, bool digests) {
    // Sized in advance so that each thread writes only to its own index and needs no lock. Without
    // `digests` the result is empty, so callers must not index into it.
    std::vector<std::string> result(digests ? copies.size() : 0);
    std::vector<std::optional<FileIdentity>> identities(result.size());
    std::vector<int64_t> started(result.size());
    forEachConcurrently(copies.size(), fileThreads, [&](size_t i) {
        const fs::path& copy = copies[i];
        if (digests) {
            // Start and identity are taken before the first byte is read, so they describe the
            // file as it was no later than its digest.
            started[i] = StepDigests::readingStarts();
            identities[i] = fileIdentity(copy);
            result[i] = sha256::hexOfFile(copy);
        }
        // The descriptor that wrote the copy is closed by now. `fsync` flushes the file's data
        // whichever descriptor wrote it, so a read-only one is enough.
        const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throwErrno("cannot open the copy", copy, errno);
        if (::fsync(fd) != 0) {
            const int err = errno;
            ::close(fd);
            throwErrno("cannot flush the copy", copy, err);
        }
        ::close(fd);
    });
    // The later checks of these files in the same step (once moved into place) use these digests.
    if (StepDigests* memo = StepDigests::current())
        for (size_t i = 0; i < result.size(); ++i) memo->remember(copies[i], identities[i], started[i], result[i]);
    return result;
}

// The copy of `source` under a temporary name beside `destination`, not yet flushed.
fs::path stageCopy(const fs::path& source, const fs::path& destination) {
    // Sitting in the destination's folder keeps the later rename within one file system. The name
    // has the form `isTemporaryCopyName` knows, so a copy left by a crash is found by the next
    // sweep.
    const fs::path temporary = destination.parent_path() / (".halvorn-copy-" + newUUIDString());
    StepBoundary::reach("activation.copy");
    try {
        copyContents(source, temporary);
    } catch (...) {
        // A failed clean-up is ignored, so that the copy's own error is the one that reaches the
        // caller.
        std::error_code ec;
        fs::remove(temporary, ec);
        throw;
    }
    return temporary;
}

// rename(2) replaces an existing destination in one step, or moves the copy into place.
void moveIntoPlace(const fs::path& copy, const fs::path& destination) {
    StepBoundary::reach("activation.rename");
    if (::rename(copy.c_str(), destination.c_str()) != 0) {
        // Saved before the removal, which may change `errno`. The copy is removed here because
        // callers have already taken it off their list of staged copies.
        int err = errno;
        std::error_code ec;
        fs::remove(copy, ec);
        throwErrno("cannot move the copy into place", destination, err);
    }
    // A rename leaves the bytes alone, so the digest taken from the copy can be used under the new
    // name without reading the file again.
    if (StepDigests* memo = StepDigests::current()) memo->moved(copy, destination);
}

// Removes the staged copies not yet moved into place.
void discardCopies(const std::vector<fs::path>& copies) {
    for (const auto& copy : copies) {
        std::error_code ec;
        // An empty path marks an action that needed no copy, or a copy already handed to
        // `moveIntoPlace`.
        if (!copy.empty()) fs::remove(copy, ec);
    }
}

// The prefix has 14 characters and the identifier that `stageCopy` appends has 36, so only names
// of exactly 50 characters are considered. A user's file that merely starts alike is left alone.
bool isTemporaryCopyName(const std::string& name) {
    static const std::string prefix = ".halvorn-copy-";
    return name.size() == prefix.size() + 36 && name.compare(0, prefix.size(), prefix) == 0 &&
           isValidTransactionID(std::string_view(name).substr(prefix.size()));
}

void sweepFolder(const fs::path& folder, const std::function<bool(const std::string&)>& isOurs) {
    std::error_code ec;
    // The status does not follow links, so a folder replaced by a link is not swept. A missing
    // folder ends here as well.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
    bool removed = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code sec;
        // Links and folders are kept even when their name fits.
        if (!isOurs(name) || !fs::is_regular_file(fs::symlink_status(it->path(), sec))) continue;
        // The removal stands on the left of `||`, so it still runs after an earlier one has
        // succeeded.
        removed = fs::remove(it->path(), sec) || removed;
    }
    // The flush is needed only when an entry has gone.
    if (removed) detail::syncFolder(folder);
}

} // namespace

namespace detail {

fs::path standardized(const fs::path& path) { return kw::standardized(path); }

fs::path resolved(const fs::path& path) { return kw::resolvedOrStandardized(path); }

// The root does not count as lying inside itself, which is why checks on a root use
// `isRealDirectory` instead.
bool strictlyInside(const fs::path& item, const fs::path& root) {
    return kw::resolvedBeneath(item, root, Beneath::strictly, Unresolvable::comparedAsWritten).has_value();
}

bool itemExists(const fs::path& path) { return existsAt(path); }

int64_t fileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throwErrno("cannot read the file's attributes", path, errno);
    return static_cast<int64_t>(st.st_size);
}

std::string fileSHA256(const fs::path& file) { return fileSHA256s({file}).front(); }

// Digests come back in the order of `files`. With a memo active for the current step, only files
// it does not know are read; without one, all are.
std::vector<std::string> fileSHA256s(const std::vector<fs::path>& files) {
    StepDigests* memo = StepDigests::current();
    if (!memo) return sha256::hexOfFiles(files, fileThreads);
    std::vector<std::string> digests(files.size());
    std::vector<size_t> unknown; // of files, those read here
    for (size_t i = 0; i < files.size(); ++i) {
        if (auto known = memo->known(files[i]))
            digests[i] = std::move(*known);
        else
            unknown.push_back(i);
    }
    if (unknown.empty()) return digests;
    const int64_t started = StepDigests::readingStarts();
    std::vector<fs::path> toRead;
    std::vector<std::optional<FileIdentity>> identities;
    // The identity is taken before the content is read, as in `flushCopies`.
    for (size_t i : unknown) {
        toRead.push_back(files[i]);
        identities.push_back(fileIdentity(files[i]));
    }
    const auto read = sha256::hexOfFiles(toRead, fileThreads);
    for (size_t n = 0; n < unknown.size(); ++n) {
        memo->remember(toRead[n], identities[n], started, read[n]);
        // `unknown` leads back to the caller's order: if only the second of three files was known,
        // it holds 0 and 2, so the second digest read belongs to the third file.
        digests[unknown[n]] = read[n];
    }
    return digests;
}

void writeAtomically(const fs::path& destination, const std::string& bytes) {
    StepBoundary::reach("activation.write");
    writeFileAtomically(destination, bytes);
}

void syncFolder(const fs::path& folder) { kw::syncFolder(folder); }

// Without the flush of the parent folder, the removed file could be back after a power loss. A
// file already missing is no error, so repeating the call does no harm.
void removeDurably(const fs::path& path) {
    StepBoundary::reach("activation.remove");
    fs::remove(path); // throws filesystem_error
    syncFolder(path.parent_path());
}

// The name of a copy does not tell whether its writer is still at work, so a sweep must not
// overlap a publish in the same bottle: it would remove copies staged but not yet renamed.
void sweepTemporaryCopies(const Bottle& bottle) {
    const fs::path windows = bottle.prefix / "drive_c" / "windows";
    for (const char* folder : {"system32", "syswow64"}) {
        sweepFolder(windows / folder, [](const std::string& name) {
            return isTemporaryCopyName(name) || name == ".winemetal.dll.halvorn-staging";
        });
    }
    const fs::path graphics = graphicsFolder(bottle);
    sweepFolder(graphics / "baseline" / "files", isTemporaryCopyName);
    sweepFolder(graphics / "archived-receipts", isTemporaryCopyName);
    // The atomic writer's own temporaries of the three records: only those no live writer holds.
    for (const char* record : {"activation.json", "baseline.json", "activation-journal.json"})
        removeStaleTemporaries(graphics / record);
}

// Makes spellings comparable: `Drive_C\Windows` becomes `drive_c/windows`. Only ASCII letters are
// lowered; other characters stay as they are.
std::string foldedPath(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return asciiLowercased(std::move(text));
}

bool isWellFormedDigest(std::string_view text) {
    return sha256::normalized(text).has_value();
}

void requireIdle(const Bottle& bottle, const IdleCheck& isBottleIdle) {
    if (!isBottleIdle(bottle)) throw GraphicsStackActivatorError::bottleBusy(bottle.name);
}

// Idleness is asked first, so a busy bottle is reported as busy even if its binding has changed
// too. The binding check is optional, the idle check is not.
void requireIdleAndBound(const Bottle& bottle, const IdleCheck& isBottleIdle, const BindingCheck& binding) {
    requireIdle(bottle, isBottleIdle);
    if (binding) binding(bottle);
}

// The order matters: recovery may change files, so it runs only for an idle bottle whose folders
// have been found real.
void beginChange(const Bottle& bottle, const IdleCheck& isBottleIdle, const LiveMutationGuard& recoveryGuard) {
    requireIdle(bottle, isBottleIdle);
    validateBottle(bottle);
    recoverInterruptedTransaction(bottle, recoveryGuard);
}

// Does not undo anything itself. When it throws, files already moved or removed stay that way, so
// callers run it inside a rollback, as `restoreBaselineForTesting` does.
void publishActions(const std::vector<PublishAction>& actions, const Bottle& bottle, const PublishHook& hook,
                    const IdleCheck& isBottleIdle, const BindingCheck& binding, const std::string& mismatchText) {
    // Durability: every new file is copied beside its destination first and all copies are
    // flushed together, so no rename below ever names unflushed bytes. The renames and removals
    // are made durable by one flush of each folder before this returns, and the caller writes
    // the receipt only then; until that, the journal (flushed before we were called) lets
    // recovery restore whatever mix of old and new a crash leaves.
    std::vector<fs::path> staged(actions.size());
    try {
        for (size_t i = 0; i < actions.size(); ++i) {
            // An action without a source is a removal and leaves its slot in `staged` empty.
            if (!actions[i].source) continue;
            const fs::path destination = bottle.prefix / actions[i].destinationRelativePath;
            fs::create_directories(destination.parent_path());
            staged[i] = stageCopy(*actions[i].source, destination);
        }
        // The list of copies has no gaps, so `copied` leads back to the actions: for copy, remove,
        // copy it holds 0 and 2, and the second digest is compared with the third action.
        std::vector<fs::path> copies;
        std::vector<size_t> copied; // the action of each copy
        for (size_t i = 0; i < staged.size(); ++i)
            if (!staged[i].empty()) {
                copies.push_back(staged[i]);
                copied.push_back(i);
            }
        // Each copy is verified before any is moved into place (a rename keeps its bytes).
        const auto digests = flushCopies(copies, true);
        for (size_t n = 0; n < copies.size(); ++n) {
            const auto& action = actions[copied[n]];
            // An action that has a source but no expected digest fails here as well, so unverified
            // bytes are not put in place.
            if (!action.publishedSHA256 || digests[n] != *action.publishedSHA256)
                throw GraphicsStackActivatorError::transactionFailed(mismatchText + action.destinationRelativePath);
        }

        std::set<fs::path> changedFolders;
        for (size_t i = 0; i < actions.size(); ++i) {
            const auto& action = actions[i];
            const fs::path destination = bottle.prefix / action.destinationRelativePath;
            if (hook) hook(static_cast<int>(i), destination);
            // Asked before each single change, since a program may start in the bottle while
            // earlier files are being moved.
            requireIdleAndBound(bottle, isBottleIdle, binding);
            if (!action.source) {
                // A destination already empty is what a removal wants. Its folder is then not
                // flushed on its account.
                if (entryExists(destination)) {
                    StepBoundary::reach("activation.remove");
                    fs::remove(destination); // throws filesystem_error
                    changedFolders.insert(destination.parent_path());
                }
                continue;
            }
            // Taken out of `staged` first: after the rename there is no copy left to discard, and
            // if the rename fails `moveIntoPlace` removes it.
            const fs::path copy = std::exchange(staged[i], fs::path());
            moveIntoPlace(copy, destination);
            changedFolders.insert(destination.parent_path());
            validateRegularFile(destination, bottle.prefix);
        }
        // A set of folders, so ten DLLs in `system32` cost one flush and not ten.
        syncFolders({changedFolders.begin(), changedFolders.end()});
    } catch (...) {
        discardCopies(staged);
        throw;
    }
}

// Any failure gives none, whether the record is unreadable or the runtime cannot be described, so
// callers cannot tell the cases apart.
std::optional<WineRuntime> recordedRuntime(const Bottle& bottle) {
    try {
        const auto metadata = BottleMetadata::decode(readRecordFile(bottle.metadataURL(), bottleMetadataLimitBytes));
        // Tested before `BottleManager` is asked, so a runtime that has been moved or deleted
        // counts as none.
        if (!kw::isExecutableFile(metadata.runtimeBin)) return std::nullopt;
        return BottleManager::runtime(fs::path(metadata.runtimeBin));
    } catch (...) {
        return std::nullopt;
    }
}

std::string errorText(const std::exception& error) {
    // The library's own `what` text for these errors varies, so the message is put together here,
    // for example `No such file or directory: /bottle/activation.json`. Only the first path is
    // named.
    if (auto fsError = dynamic_cast<const fs::filesystem_error*>(&error)) {
        std::string text = fsError->code().message();
        if (!fsError->path1().empty()) text += ": " + fsError->path1().string();
        return text;
    }
    return error.what();
}

GraphicsStackActivatorError fileSystemFailure(const fs::filesystem_error& error) {
    return GraphicsStackActivatorError::transactionFailed(errorText(error));
}

} // namespace detail

using namespace detail;

// Recursive, so a function holding it may call another that takes it again. It orders the threads
// of this process only.
std::recursive_mutex& activationLock() {
    static std::recursive_mutex lock;
    return lock;
}

fs::path graphicsFolder(const Bottle& bottle) { return bottle.graphicsFolder(); }

// A missing or unreadable path also gives false, so callers combine this with a check of the type.
bool isSymbolicLink(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) return false;
    return status.type() == fs::file_type::symlink;
}

void validateRegularFile(const fs::path& file, const fs::path& root) {
    // The place is judged before the type, so a file outside the root is refused even if it is an
    // ordinary one.
    if (!strictlyInside(file, root)) throw GraphicsStackActivatorError::unsafeBottleItem(file.string());
    auto status = fs::symlink_status(file); // throws when the attributes cannot be read
    // A missing file is thrown as a file system error and not as an unsafe item, so that the two
    // can be told apart.
    if (status.type() == fs::file_type::not_found)
        throw fs::filesystem_error("cannot read the item's attributes", file,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    if (status.type() != fs::file_type::regular || isSymbolicLink(file))
        throw GraphicsStackActivatorError::unsafeBottleItem(file.string());
}

void validateRealDirectory(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    // `is_directory` follows links, hence the separate question about a link. A missing folder is
    // refused like an unsuitable one.
    if (!fs::is_directory(folder, ec) || isSymbolicLink(folder) || !strictlyInside(folder, root))
        throw GraphicsStackActivatorError::unsafeBottleItem(folder.string());
}

namespace {

bool isRealDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !isSymbolicLink(path);
}

} // namespace

void validateMetadataPath(const Bottle& bottle) {
    for (const fs::path& path : {bottle.stateFolder(), bottle.graphicsFolder()}) {
        // Absent folders pass, since they may not have been created yet. What does exist must be a
        // real folder inside the prefix.
        if (!entryExists(path)) continue;
        if (!isRealDirectory(path) || !strictlyInside(path, bottle.prefix))
            throw GraphicsStackActivatorError::unsafeBottleItem(path.string());
    }
}

void validateBottle(const Bottle& bottle) {
    if (!isRealDirectory(standardized(bottle.prefix)))
        throw GraphicsStackActivatorError::invalidBottle("the prefix root is not a real directory");
    // Both folders are required, so a prefix that has only `system32` is refused.
    for (const char* relative : {"drive_c/windows/system32", "drive_c/windows/syswow64"}) {
        if (!isRealDirectory(bottle.prefix / relative))
            throw GraphicsStackActivatorError::invalidBottle(std::string("missing real directory ") + relative);
    }
    validateMetadataPath(bottle);
}

// Works in two passes: first each folder that exists is checked, then the missing ones are created
// from the top down. An unsuitable folder found in the first pass therefore stops the call before
// anything is created.
void prepareRealContainedDirectories(const std::vector<fs::path>& folders, const fs::path& rootIn) {
    const fs::path root = standardized(rootIn);
    if (!isRealDirectory(root)) throw GraphicsStackActivatorError::unsafeBottleItem(root.string());
    const std::string rootText = root.string();
    // Depth comes first so that parents precede their children. The text breaks ties; without it
    // the set would take two folders of equal depth for the same one and drop the second.
    auto depthThenText = [](const fs::path& a, const fs::path& b) {
        auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
        auto da = depth(a), db = depth(b);
        return da != db ? da < db : a.string() < b.string();
    };
    std::set<fs::path, decltype(depthThenText)> collected(depthThenText);
    for (const auto& requested : folders) {
        const fs::path folder = standardized(requested);
        if (folder.string() == rootText) continue;
        // The added slash keeps a neighbour out: with the root `/data/b`, the folder `/data/b2/x`
        // does not pass.
        if (folder.string().rfind(rootText + "/", 0) != 0)
            throw GraphicsStackActivatorError::unsafeBottleItem(folder.string());
        using Rule = relativepath::Rule;
        const auto parts = relativepath::pieces(folder.string().substr(rootText.size() + 1),
                                                {.backslash = Rule::Backslash::ordinary,
                                                 .colon = Rule::Colon::allowed,
                                                 .controls = Rule::Controls::allowed,
                                                 .emptyPiecesRefused = false});
        if (!parts) throw GraphicsStackActivatorError::unsafeBottleItem(folder.string());
        fs::path walk = root;
        // Collects each level: `/data/b/x/y` under the root `/data/b` adds `/data/b/x` and
        // `/data/b/x/y`. Parents shared by several requests enter the set once.
        for (const auto& part : *parts) {
            walk /= part;
            collected.insert(walk);
        }
    }
    for (const auto& folder : collected)
        if (entryExists(folder)) validateRealDirectory(folder, root);
    for (const auto& folder : collected) {
        if (entryExists(folder)) continue;
        const fs::path parent = folder.parent_path();
        // The parent is checked again right before it is used, as it may have changed since the
        // first pass. The root gets its own check because `validateRealDirectory` accepts only
        // folders strictly inside it.
        if (parent != root) {
            validateRealDirectory(parent, root);
        } else if (!isRealDirectory(root)) {
            throw GraphicsStackActivatorError::unsafeBottleItem(root.string());
        }
        fs::create_directory(folder); // throws the file system's error
        // Flushed at once, so the new folder's own entry is on disk before files are placed in it.
        syncFolder(parent);
        // `create_directory` reports no error when a folder, or a link to one, has appeared there
        // meanwhile; this check refuses the link.
        validateRealDirectory(folder, root);
    }
}

void publishFileAtomically(const fs::path& source, const fs::path& destination,
                           const std::optional<fs::path>& safeParentInside) {
    publishFilesAtomically({{source, destination}}, safeParentInside);
}

void detail::publishFilesAtomically(const std::vector<std::pair<fs::path, fs::path>>& files,
                                    const std::optional<fs::path>& safeParentInside, const CopyCheck& checkCopy) {
    std::set<fs::path> folders;
    for (const auto& [source, destination] : files) folders.insert(destination.parent_path());
    for (const auto& folder : folders) {
        // With a root given, each level must be a real folder inside it. Without one, missing
        // parents are simply created.
        if (safeParentInside) {
            prepareRealContainedDirectories({folder}, *safeParentInside);
        } else {
            fs::create_directories(folder);
        }
    }
    // Durability: all copies are written, then flushed together, before the first rename; the
    // renames are made durable by one flush of each folder before this returns.
    std::vector<fs::path> staged;
    try {
        for (const auto& [source, destination] : files) staged.push_back(stageCopy(source, destination));
        // Hashing is done only when somebody checks the digests; otherwise the list is empty.
        const auto digests = flushCopies(staged, static_cast<bool>(checkCopy));
        if (checkCopy)
            for (size_t i = 0; i < files.size(); ++i) checkCopy(i, digests[i]);
        // Starts only after all copies have passed. Each rename is atomic by itself, but the batch
        // is not: if the third fails, the first two files stay in place.
        for (size_t i = 0; i < files.size(); ++i) moveIntoPlace(std::exchange(staged[i], fs::path()), files[i].second);
    } catch (...) {
        discardCopies(staged);
        throw;
    }
    syncFolders({folders.begin(), folders.end()});
}

// Publishing the same bytes again succeeds, because an existing file is accepted when its content
// is equal. `failure` only chooses the wording for a file that stood there before or one written
// here.
void publishImmutableData(const std::string& bytes, const fs::path& destination, const fs::path& root) {
    prepareRealContainedDirectories({destination.parent_path()}, root);
    std::string failure = "immutable metadata verification failed at ";
    if (entryExists(destination)) {
        failure = "immutable metadata collision at ";
    } else {
        StepBoundary::reach("activation.write");
        // First writer wins: a file that appeared meanwhile is never replaced.
        if (!writeFileExclusively(destination, bytes)) failure = "immutable metadata collision at ";
    }
    validateRegularFile(destination, root);
    std::optional<std::string> stored;
    try {
        // The limit is the length of our own bytes, so a longer file is refused by the reader
        // instead of being loaded.
        stored = readRecordFile(destination, bytes.size());
    } catch (const FileError&) {
        // Larger than ours or unreadable: either way not the bytes meant.
    }
    // An empty `stored` compares unequal to any text, even an empty one, so a failed read ends
    // here too.
    if (stored != bytes)
        throw GraphicsStackActivatorError::transactionFailed(failure + destination.filename().string());
}

std::string dataSHA256(std::string_view bytes) { return sha256::hex(bytes); }

// The library's default object type keeps its keys sorted, so equal values give equal bytes. Text
// that is not valid UTF-8 makes `dump` throw.
std::string encodedJSONData(const nlohmann::json& value) { return value.dump(2); }

} // namespace kw::GraphicsStackActivator

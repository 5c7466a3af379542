#pragma once

#include "Foundation/FileError.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The one way persistent records reach disk: write a temporary file in the destination's
// folder, fsync it, rename it over the destination, then fsync the folder. A failure leaves
// the old file untouched and removes the temporary file. Blocking; any thread.
// A transaction that is cut part-way in crash tests names its `steps`: the write then passes the
// step boundaries "<steps>.staged" (the temporary synced) and "<steps>.replaced" (renamed, its
// folder not yet synced).
void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes,
                         unsigned permissions = 0644, std::string_view steps = {});

// First writer wins: the bytes are staged in a temporary file and hard-linked to the
// destination. Returns false (and writes nothing) when the destination already exists.
// `steps` as above ("<steps>.replaced": linked and the temporary removed, the folder not synced).
bool writeFileExclusively(const std::filesystem::path& destination, std::string_view bytes,
                          unsigned permissions = 0644, std::string_view steps = {});

// One record of a batch written by writeFilesAtomically: its file name in the batch's folder.
struct AtomicFileContents {
    std::string name;
    std::string_view bytes;
};

// Whether writeFilesAtomically syncs the folder itself, or leaves that to a caller that changes
// more in the folder first (a rename into it) and then syncs it once for all of it.
enum class FolderSync { now, byCaller };

// Several records of one folder written together, as writeFileAtomically writes each (staged and
// synced, then renamed) but with one sync of the folder after the last rename, where one write
// after another would sync it once each. Each destination holds its old bytes or its new ones;
// once this returns (with FolderSync::now; otherwise once the caller has synced the folder),
// every one holds its new ones. A failure removes the temporaries not yet renamed (destinations
// renamed before it keep their new bytes, their folder unsynced) and throws FileError. `steps` as
// above, for the batch: "<steps>.staged" once every temporary is synced, "<steps>.replaced" once
// all are renamed.
void writeFilesAtomically(const std::filesystem::path& folder, const std::vector<AtomicFileContents>& files,
                          FolderSync sync = FolderSync::now, unsigned permissions = 0644, std::string_view steps = {});

// writeFileAtomically in two halves, for a transaction that lets the slow first half (the bytes
// staged in a temporary beside `destination` and synced) run beside other work and takes the
// second (the rename, then the folder's sync as asked) at its own step. The temporary is held
// locked until then; a staged write dropped unpublished removes it. Blocking; any thread, one at
// a time. Throws FileError.
class StagedFileWrite {
public:
    StagedFileWrite(std::filesystem::path destination, std::string_view bytes, unsigned permissions = 0644);
    ~StagedFileWrite();
    StagedFileWrite(const StagedFileWrite&) = delete;
    StagedFileWrite& operator=(const StagedFileWrite&) = delete;

    // Renames the temporary over the destination ("<steps>.replaced" then), then syncs its folder
    // unless the caller takes that over. Once only.
    void publish(FolderSync sync = FolderSync::now, std::string_view steps = {});

private:
    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// How old an unlocked temporary must be before it counts as left behind by a killed writer.
inline constexpr int staleTemporarySeconds = 10;

// Removes the temporaries killed writers left beside `destination` (".<name>.tmp-<12 hex>"). Every
// writer holds an exclusive flock on its temporary while it lives, so only files nobody holds and
// older than staleTemporarySeconds go. The writers above call it before they stage. A caller that
// holds the lock every writer of `destination` writes under passes 0: no writer can be live, so no
// age is waited for. Never throws.
void removeStaleTemporaries(const std::filesystem::path& destination, int minimumAgeSeconds = staleTemporarySeconds);
// The file name whose writer's temporary `name` is (".<file name>.tmp-<12 hex>" gives "<file name>"),
// or none when `name` is not one, for sweeps that look for temporaries of names of a form rather
// than of one destination.
std::optional<std::string> destinationOfTemporary(std::string_view name);
// The same test for the regular files of `folder` whose names `isCandidate` accepts (for callers
// that stage records of their own). Never throws.
void removeStaleFiles(const std::filesystem::path& folder, const std::function<bool(const std::string&)>& isCandidate);

// Reads a whole regular file (links followed). Throws FileError when it cannot be read or is not a
// regular file; a FIFO or device is refused at once, never waited on.
std::string readFile(const std::filesystem::path& path);
// What readFileIfReadable gives of a file larger than its bound: nothing, or its last bytes (for
// logs whose readers look only at what was written last).
enum class OversizedFile { none, tail };

// The same for files that may be missing, unreadable or planted at any moment (logs, markers
// written by other programs): none unless it is a regular file (links followed), opened without
// blocking, so that a FIFO or a device never hangs the reader or fills its memory. A file larger
// than `maximumBytes` gives none or, with OversizedFile::tail, its last `maximumBytes` bytes.
// Never throws.
std::optional<std::string> readFileIfReadable(const std::filesystem::path& path, std::size_t maximumBytes,
                                              OversizedFile oversized = OversizedFile::none);

// The most any reader of a stored record takes in: far above any record written here, small
// enough that a damaged or planted file cannot exhaust memory.
inline constexpr std::size_t storedRecordLimitBytes = 4 * 1024 * 1024;

// Reads a stored record: only a regular file (links followed) of at most `maximumBytes`. A FIFO,
// device, socket, folder or a larger file throws FileError at once, without blocking on it or
// reading it whole.
std::string readRecordFile(const std::filesystem::path& path, std::size_t maximumBytes = storedRecordLimitBytes);
// The same for a record that may not have been written yet: none when the file (or a folder on
// its path) does not exist, without an exception; every other failure throws as readRecordFile.
std::optional<std::string> readRecordFileIfPresent(const std::filesystem::path& path,
                                                   std::size_t maximumBytes = storedRecordLimitBytes);

// An exclusive flock(2) on a lock file, held for the guard's lifetime. The file is created
// when missing and never removed (removing it would let two holders exist at once).
class LockBusyError;

class FileLock {
public:
    enum class Mode { wait, tryOnly };

    // Blocks until the lock is held (Mode::wait) or throws LockBusyError when it is busy
    // (Mode::tryOnly). Other failures throw FileError. A missing lock file is created with
    // `permissions`; a symbolic link is never followed.
    explicit FileLock(const std::filesystem::path& lockFile, Mode mode = Mode::wait, unsigned permissions = 0644);
    // Tries again every `interval` while the lock is busy and throws LockBusyError once `patience`
    // has passed. `whileWaiting` runs after each busy try and may throw to give up early (a
    // cancellation); its exception leaves the guard unheld.
    FileLock(const std::filesystem::path& lockFile, std::chrono::duration<double> patience,
             std::chrono::milliseconds interval, const std::function<void()>& whileWaiting,
             unsigned permissions = 0644);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

class LockBusyError : public FileError {
public:
    using FileError::FileError;
};

} // namespace kw

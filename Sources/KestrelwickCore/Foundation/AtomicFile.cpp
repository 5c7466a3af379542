#include "Foundation/AtomicFile.hpp"

#include "Foundation/Concurrently.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/StepBoundary.hpp"

#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace kw {

namespace {

std::string systemReason(int err) { return std::strerror(err); }

std::string uniqueSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    std::string s = ".tmp-";
    for (int i = 0; i < 12; ++i) s += digits[rng() % 16];
    return s;
}

void reachStep(std::string_view steps, const char* step) {
    if (!steps.empty()) StepBoundary::reach(std::string(steps) + step);
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = retryingOnInterrupt([&] { return ::write(fd, p, left); });
        if (n < 0) throw FileError(path, systemReason(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// A temporary file beside the destination. Its writer holds an exclusive flock on it for as long
// as the file may be needed, so that removeStaleFiles never takes one that is being written.
struct StagedTemporary {
    fs::path path;
    int fd = -1;
    StagedTemporary() = default;
    StagedTemporary(const StagedTemporary&) = delete;
    StagedTemporary& operator=(const StagedTemporary&) = delete;
    ~StagedTemporary() {
        if (fd >= 0) ::close(fd); // releases the lock
    }
};

// Whether a staged temporary is synced as it is written, or later by its caller (a batch syncs
// its temporaries side by side: fsyncs in flight together share the file system's commit).
enum class TemporarySync { now, byCaller };

// Writes bytes into a fresh temporary file beside `destination`; the file stays open and locked.
void stageTemporary(const fs::path& destination, std::string_view bytes, unsigned permissions, StagedTemporary& staged,
                    TemporarySync sync = TemporarySync::now) {
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    removeStaleTemporaries(destination);
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = folder / ("." + destination.filename().string() + uniqueSuffix());
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw FileError(destination, systemReason(errno));
        }
        ::flock(fd, LOCK_EX | LOCK_NB); // a fresh file: nobody else can hold it yet
        try {
            writeAll(fd, bytes, destination);
            if (::fchmod(fd, permissions) != 0 || (sync == TemporarySync::now && ::fsync(fd) != 0))
                throw FileError(destination, systemReason(errno));
        } catch (...) {
            ::unlink(temp.c_str());
            ::close(fd);
            throw;
        }
        staged.path = std::move(temp);
        staged.fd = fd;
        return;
    }
    throw FileError(destination, "could not create a temporary file");
}

void removeUnheldFiles(const fs::path& folder, const std::function<bool(const std::string&)>& isCandidate,
                       int minimumAgeSeconds) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    const auto now = std::chrono::system_clock::now();
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return;
        const fs::path path = entries->path();
        if (!isCandidate(path.filename().string())) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat info {};
        // A living writer holds the lock; the age covers the instant between its open and its lock.
        const bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           (minimumAgeSeconds <= 0 || now - std::chrono::system_clock::from_time_t(info.st_mtime) >
                                                          std::chrono::seconds(minimumAgeSeconds));
        if (stale) ::unlink(path.c_str());
        ::close(fd);
    }
}

} // namespace

void removeStaleFiles(const fs::path& folder, const std::function<bool(const std::string&)>& isCandidate) {
    removeUnheldFiles(folder, isCandidate, staleTemporarySeconds);
}

void removeStaleTemporaries(const fs::path& destination, int minimumAgeSeconds) {
    const std::string target = destination.filename().string();
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    removeUnheldFiles(folder, [&target](const std::string& name) { return destinationOfTemporary(name) == target; },
                      minimumAgeSeconds);
}

std::optional<std::string> destinationOfTemporary(std::string_view name) {
    constexpr std::string_view mark = ".tmp-";
    constexpr std::size_t digits = 12;
    if (name.size() < 2 + mark.size() + digits || name.front() != '.') return std::nullopt;
    const std::size_t at = name.size() - digits - mark.size();
    if (name.substr(at, mark.size()) != mark) return std::nullopt;
    for (const char c : name.substr(at + mark.size()))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(name.substr(1, at - 1));
}

void writeFileAtomically(const fs::path& destination, std::string_view bytes, unsigned permissions,
                         std::string_view steps) {
    writeFilesAtomically(destination.parent_path(), {{destination.filename().string(), bytes}}, FolderSync::now,
                         permissions, steps);
}

void writeFilesAtomically(const fs::path& folder, const std::vector<AtomicFileContents>& files, FolderSync sync,
                          unsigned permissions, std::string_view steps) {
    // Sized once: a staged temporary holds its lock and cannot move.
    std::vector<StagedTemporary> staged(files.size());
    std::size_t renamed = 0;
    const auto removeUnrenamed = [&] {
        for (std::size_t i = renamed; i < staged.size(); ++i)
            if (!staged[i].path.empty()) ::unlink(staged[i].path.c_str());
    };
    try {
        for (std::size_t i = 0; i < files.size(); ++i)
            stageTemporary(folder / files[i].name, files[i].bytes, permissions, staged[i], TemporarySync::byCaller);
        // One file is synced on the caller's thread alone.
        constexpr std::size_t syncThreads = 4;
        forEachConcurrently(files.size(), syncThreads, [&](std::size_t i) {
            if (retryingOnInterrupt([&] { return ::fsync(staged[i].fd); }) != 0)
                throw FileError(folder / files[i].name, systemReason(errno));
        });
        reachStep(steps, ".staged");
        for (; renamed < files.size(); ++renamed) {
            const fs::path destination = folder / files[renamed].name;
            if (::rename(staged[renamed].path.c_str(), destination.c_str()) != 0)
                throw FileError(destination, systemReason(errno));
        }
    } catch (...) {
        removeUnrenamed();
        throw;
    }
    reachStep(steps, ".replaced");
    if (sync == FolderSync::now) syncFolder(folder.empty() ? fs::path(".") : folder);
}

StagedFileWrite::StagedFileWrite(fs::path destination, std::string_view bytes, unsigned permissions)
    : destination_(std::move(destination)) {
    StagedTemporary staged;
    stageTemporary(destination_, bytes, permissions, staged);
    temporary_ = std::move(staged.path);
    fd_ = std::exchange(staged.fd, -1);
}

StagedFileWrite::~StagedFileWrite() {
    if (fd_ < 0) return;
    ::unlink(temporary_.c_str());
    ::close(fd_);
}

void StagedFileWrite::publish(FolderSync sync, std::string_view steps) {
    if (fd_ < 0) throw FileError(destination_, "the staged write was already published");
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throw FileError(destination_, systemReason(errno));
    ::close(std::exchange(fd_, -1));
    reachStep(steps, ".replaced");
    if (sync == FolderSync::now)
        syncFolder(destination_.parent_path().empty() ? fs::path(".") : destination_.parent_path());
}

bool writeFileExclusively(const fs::path& destination, std::string_view bytes, unsigned permissions,
                          std::string_view steps) {
    StagedTemporary staged;
    stageTemporary(destination, bytes, permissions, staged);
    reachStep(steps, ".staged");
    const fs::path& temp = staged.path;
    int rc = ::link(temp.c_str(), destination.c_str());
    int err = errno;
    ::unlink(temp.c_str());
    if (rc != 0) {
        if (err == EEXIST) return false;
        throw FileError(destination, systemReason(err));
    }
    reachStep(steps, ".replaced");
    syncFolder(destination.parent_path().empty() ? fs::path(".") : destination.parent_path());
    return true;
}

namespace {

// How a read of a stored record ended: its bytes, or the reason it failed (with the errno of the
// failed call, 0 for a refusal of our own). Nothing is thrown for a file that fails, so that
// callers for whom an absent file is an ordinary answer never pay for an exception.
struct RecordRead {
    std::string bytes;
    std::string failure;
    int error = 0;
};

RecordRead failedRead(int error) { return {{}, systemReason(error), error}; }
RecordRead refusedRead(std::string reason) { return {{}, std::move(reason), 0}; }
std::string largerThan(std::size_t maximumBytes) { return "it is larger than " + std::to_string(maximumBytes) + " bytes"; }

RecordRead tryReadRecord(const fs::path& path, std::size_t maximumBytes) {
    // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer for ever.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return failedRead(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failedRead(errno);
    if (!S_ISREG(info.st_mode)) return refusedRead("it is not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > maximumBytes) return refusedRead(largerThan(maximumBytes));
    RecordRead out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failedRead(errno);
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<size_t>(n));
        // A record may grow while it is read.
        if (out.bytes.size() > maximumBytes) return refusedRead(largerThan(maximumBytes));
    }
    return out;
}

} // namespace

std::string readFile(const fs::path& path) {
    // Without a bound, but with the record reader's checks: a FIFO or device planted where a file
    // was expected fails at once instead of blocking the reader (and any lock it holds).
    return readRecordFile(path, std::string().max_size());
}

std::optional<std::string> readFileIfReadable(const fs::path& path, std::size_t maximumBytes, OversizedFile oversized) {
    if (oversized == OversizedFile::none) {
        try {
            RecordRead read = tryReadRecord(path, maximumBytes);
            if (!read.failure.empty()) return std::nullopt;
            return std::move(read.bytes);
        } catch (const std::exception&) { // memory for the bytes
            return std::nullopt;
        }
    }
    // The same checks as readRecordFile; a larger file is read from `maximumBytes` before its end,
    // and what is appended meanwhile is left for the next read.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size > maximumBytes && ::lseek(file.get(), static_cast<off_t>(size - maximumBytes), SEEK_SET) < 0) {
        return std::nullopt;
    }
    std::string out(maximumBytes < size ? maximumBytes : static_cast<std::size_t>(size), '\0');
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = retryingOnInterrupt([&] { return ::read(file.get(), out.data() + filled, out.size() - filled); });
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

std::string readRecordFile(const fs::path& path, std::size_t maximumBytes) {
    RecordRead read = tryReadRecord(path, maximumBytes);
    if (!read.failure.empty()) throw FileError(path, read.failure, "read");
    return std::move(read.bytes);
}

std::optional<std::string> readRecordFileIfPresent(const fs::path& path, std::size_t maximumBytes) {
    RecordRead read = tryReadRecord(path, maximumBytes);
    if (read.error == ENOENT) return std::nullopt;
    if (!read.failure.empty()) throw FileError(path, read.failure, "read");
    return std::move(read.bytes);
}

namespace {

int openLockFile(const fs::path& lockFile, unsigned permissions) {
    const int fd = retryingOnInterrupt(
        [&] { return ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(permissions)); });
    if (fd < 0) throw FileError(lockFile, systemReason(errno), "lock");
    return fd;
}

// True when held, false when another holder has it (only with LOCK_NB); other failures throw.
bool tryLock(int fd, int operation, const fs::path& lockFile) {
    if (retryingOnInterrupt([&] { return ::flock(fd, operation); }) == 0) return true;
    if (operation & LOCK_NB && errno == EWOULDBLOCK) return false;
    throw FileError(lockFile, systemReason(errno), "lock");
}

LockBusyError busy(const fs::path& lockFile) { return LockBusyError(lockFile, "it is held by another operation", "lock"); }

} // namespace

FileLock::FileLock(const fs::path& lockFile, Mode mode, unsigned permissions) : path_(lockFile) {
    FileDescriptor file(openLockFile(lockFile, permissions));
    if (!tryLock(file.get(), LOCK_EX | (mode == Mode::tryOnly ? LOCK_NB : 0), lockFile)) throw busy(lockFile);
    fd_ = file.release();
}

FileLock::FileLock(const fs::path& lockFile, std::chrono::duration<double> patience, std::chrono::milliseconds interval,
                   const std::function<void()>& whileWaiting, unsigned permissions)
    : path_(lockFile) {
    FileDescriptor file(openLockFile(lockFile, permissions));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!tryLock(file.get(), LOCK_EX | LOCK_NB, lockFile)) {
        if (whileWaiting) whileWaiting();
        if (std::chrono::steady_clock::now() >= deadline) throw busy(lockFile);
        std::this_thread::sleep_for(interval);
    }
    fd_ = file.release();
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

} // namespace kw

#include "Platform/SingleInstance.hpp"

#include "Platform/UserFolders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kw::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The endpoints' folder in the runtime folder, and the locks' folder in the support folder.
constexpr char instanceFolderName[] = "kestrelwick-instance";
constexpr char lockFolderName[] = ".instance";
constexpr size_t longestRecord = 4096;
// How often a start looks again while the place is held but its endpoint is not there yet (the
// first program has just taken the lock) or no longer (it is on its way out).
constexpr std::chrono::milliseconds lookAgain{50};
constexpr size_t longestAnswer = 32;

// A path as it resolves, so that two spellings of one folder meet in one place.
std::string resolvedText(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    if (error) resolved = absolute.lexically_normal();
    // "support/." and "support" are one folder.
    if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
    return resolved.string();
}

// A name, not a secret: FNV-1a over both folders.
std::string placeKey(const fs::path& supportRoot, const fs::path& preferencesFolder) {
    const std::string text = resolvedText(supportRoot) + '\0' + resolvedText(preferencesFolder);
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

bool isOwnFolder(const fs::path& folder, struct stat& info) {
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool isPrivateFolder(const fs::path& folder) {
    struct stat info {};
    return isOwnFolder(folder, info) && (info.st_mode & 077) == 0;
}

// What the person does about something of ours that is not what it should be: the program makes
// it again, so removing it is enough.
constexpr char remedy[] = " Remove it; it is made anew, for you alone, at the next start.";

// `folder`, made when missing, as a folder of the user's that nobody else may enter; what is
// there instead is never followed or used, and the person is told what to do about it.
void ensurePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw InstanceError("The folder " + folder.string() + " cannot be made: " + std::strerror(errno) + ".");
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        throw InstanceError("The folder " + folder.string() + " cannot be read: " + std::strerror(errno) + ".");
    if (S_ISLNK(info.st_mode))
        throw InstanceError("The folder " + folder.string() + " is a link to somewhere else." + remedy);
    if (!S_ISDIR(info.st_mode)) throw InstanceError(folder.string() + " is not a folder." + remedy);
    if (info.st_uid != ::geteuid())
        throw InstanceError("The folder " + folder.string() + " belongs to another user." + remedy);
    if ((info.st_mode & 077) != 0)
        throw InstanceError("The folder " + folder.string() + " is open to other users. Make it yours alone (chmod 700 " +
                            folder.string() + ") or remove it.");
}

// Why `lockFile` cannot be the lock, when what stands there is not a plain file: a link (to a
// file or to nothing), a folder, a pipe, a socket or a device. None when it is a plain file or
// missing (the lock makes it). The lock never follows a link nor opens a folder, and the system's
// words for that ("Too many levels of symbolic links") do not tell the person what to do.
std::optional<std::string> unsafeLockFile(const fs::path& lockFile) {
    struct stat info {};
    if (::lstat(lockFile.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
    const std::string start = "The lock file " + lockFile.string();
    if (S_ISLNK(info.st_mode)) return start + " is a link to somewhere else." + remedy;
    if (S_ISDIR(info.st_mode)) return start + " is a folder." + remedy;
    const char* kind = S_ISFIFO(info.st_mode) ? "a pipe" : S_ISSOCK(info.st_mode) ? "a socket" : "a device";
    return start + " is not a plain file (" + kind + ")." + remedy;
}

// Writes where this program listens beside the lock it holds. Not synced: after a power cut the
// lock is free again, and a start takes the place without reading it.
void writeEndpointRecord(const fs::path& record, const fs::path& endpoint) {
    const fs::path staged = record.string() + ".new";
    const std::string text = endpoint.string() + "\n";
    FileDescriptor file(retryingOnInterrupt(
        [&] { return ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    bool written = file && ::fchmod(file.get(), 0600) == 0;
    for (size_t sent = 0; written && sent < text.size();) {
        const ssize_t wrote = retryingOnInterrupt([&] { return ::write(file.get(), text.data() + sent, text.size() - sent); });
        written = wrote > 0;
        if (written) sent += static_cast<size_t>(wrote);
    }
    if (!written || ::rename(staged.c_str(), record.c_str()) != 0)
        throw InstanceError("The record " + record.string() + " cannot be written: " + std::strerror(errno) + ".");
}

sockaddr_un addressOf(const fs::path& endpoint) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, endpoint.c_str(), endpoint.native().size() + 1);
    return address;
}

std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
}

FileDescriptor listenOn(const fs::path& endpoint) {
    // Only the lock's holder binds here: whatever is left at the path is a killed program's.
    if (::unlink(endpoint.c_str()) != 0 && errno != ENOENT)
        throw InstanceError("The endpoint " + endpoint.string() + " cannot be replaced: " + std::strerror(errno));
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw InstanceError(std::string("No local socket can be made: ") + std::strerror(errno));
    const sockaddr_un address = addressOf(endpoint);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 16) != 0)
        throw InstanceError("The endpoint " + endpoint.string() + " cannot be opened: " + std::strerror(errno));
    return socket;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out first.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Asks the program behind the endpoint to show its window. None when there is nobody to ask
// (no endpoint yet or any more, or it closed without answering): the caller looks again.
std::optional<HandOver> ask(const fs::path& endpoint, Clock::time_point deadline, uid_t owner) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::nullopt;
    const sockaddr_un address = addressOf(endpoint);
    if (retryingOnInterrupt([&] {
            return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) != 0) {
        if (errno != EINPROGRESS) return std::nullopt;
        int error = 0;
        socklen_t size = sizeof error;
        if (!waitFor(socket.get(), POLLOUT, deadline) ||
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return std::nullopt;
    }
    // The folder is the user's alone, but a program that is not ours is never told anything.
    if (peerUser(socket.get()) != owner) return HandOver::noAnswer;
    size_t sent = 0;
    while (sent < showWindowRequest.size()) {
        const ssize_t wrote = ::send(socket.get(), showWindowRequest.data() + sent, showWindowRequest.size() - sent,
                                     MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(socket.get(), POLLOUT, deadline)) return HandOver::noAnswer;
        } else {
            return std::nullopt;
        }
    }
    std::string received;
    while (received.find('\n') == std::string::npos) {
        if (!waitFor(socket.get(), POLLIN, deadline)) return HandOver::noAnswer;
        char buffer[longestAnswer];
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got == 0) return std::nullopt;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::nullopt;
        }
        received.append(buffer, static_cast<size_t>(got));
        if (received.size() > longestAnswer) return HandOver::noAnswer;
    }
    return readInstanceAnswer(received.substr(0, received.find('\n') + 1)).value_or(HandOver::noAnswer);
}

}  // namespace

InstancePlace instancePlaceIn(const fs::path& runtimeParent, const fs::path& supportRoot,
                              const fs::path& preferencesFolder) {
    const std::string key = placeKey(supportRoot, preferencesFolder);
    // The lock with the data: in the support folder as it resolves, made when missing.
    const fs::path support = resolvedText(supportRoot);
    std::error_code error;
    fs::create_directories(support, error);
    if (error) throw InstanceError("The support folder " + support.string() + " cannot be made: " + error.message() + ".");
    const fs::path locks = support / lockFolderName;
    ensurePrivateFolder(locks);

    fs::create_directories(runtimeParent, error);
    const fs::path endpoints = runtimeParent / instanceFolderName;
    ensurePrivateFolder(endpoints);
    return {locks / (key + ".lock"), locks / (key + ".endpoint"), endpoints / (key + ".socket")};
}

InstancePlace instancePlace(const fs::path& supportRoot, const fs::path& preferencesFolder) {
    struct stat info {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && isOwnFolder(runtime, info))
        return instancePlaceIn(runtime, supportRoot, preferencesFolder);
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return instancePlaceIn(cache, supportRoot, preferencesFolder);
    if (const auto home = homeDirectory()) return instancePlaceIn(*home / ".cache", supportRoot, preferencesFolder);
    throw InstanceError("Neither a runtime folder nor a home folder is known.");
}

std::optional<fs::path> recordedEndpoint(const fs::path& record) {
    FileDescriptor file(
        retryingOnInterrupt([&] { return ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!file) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 022) != 0 || info.st_size <= 0 || static_cast<size_t>(info.st_size) > longestRecord)
        return std::nullopt;
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t read = retryingOnInterrupt([&] { return ::read(file.get(), text.data() + got, text.size() - got); });
        if (read <= 0) return std::nullopt;
        got += static_cast<size_t>(read);
    }
    // One line: an absolute path that fits a socket's address.
    if (text.back() != '\n') return std::nullopt;
    text.pop_back();
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos || text.find('\n') != std::string::npos ||
        text.size() >= sizeof(sockaddr_un::sun_path))
        return std::nullopt;
    fs::path endpoint(text);
    if (!isPrivateFolder(endpoint.parent_path())) return std::nullopt;
    return endpoint;
}

FirstInstance::FirstInstance(FileLock lock, FileDescriptor endpoint, fs::path endpointPath, fs::path recordPath,
                             uid_t owner)
    : lock_(std::move(lock)), endpoint_(std::move(endpoint)), endpointPath_(std::move(endpointPath)),
      recordPath_(std::move(recordPath)), owner_(owner) {}

FirstInstance::~FirstInstance() { closeEndpoint(); }

void FirstInstance::closeEndpoint() {
    if (!endpoint_) return;
    // Removed while the lock is still held, so that no later start's endpoint is taken for ours;
    // the record first, so that no start is sent to an endpoint that is going.
    ::unlink(recordPath_.c_str());
    ::unlink(endpointPath_.c_str());
    endpoint_ = FileDescriptor();
}

std::optional<FileDescriptor> FirstInstance::acceptPeer() {
    while (endpoint_) {
        const int accepted = ::accept4(endpoint_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::nullopt;
        }
        FileDescriptor peer(accepted);
        if (peerUser(peer.get()) == owner_) return peer;
        ++refused_;
    }
    return std::nullopt;
}

InstanceStart startInstance(const InstancePlace& place, std::chrono::milliseconds answerLimit,
                            std::chrono::milliseconds endLimit, uid_t owner) {
    auto deadline = Clock::now() + answerLimit;
    bool quitting = false;
    for (;;) {
        // Looked at before the lock is taken: a pipe or a device opens, and would hold the place.
        if (auto unsafe = unsafeLockFile(place.lockFile)) throw InstanceError(std::move(*unsafe));
        std::optional<FileLock> lock;
        try {
            lock.emplace(place.lockFile, FileLock::Mode::tryOnly, 0600);
        } catch (const LockBusyError&) {
        } catch (const FileError& error) {
            // What stands there may have changed since it was looked at.
            throw InstanceError(unsafeLockFile(place.lockFile).value_or(error.description()));
        }
        if (lock) {
            // A record left by a killed program names nobody from now on.
            ::unlink(place.endpointRecord.c_str());
            // The lock alone keeps the place: with an endpoint path too long for a socket (a deep
            // home folder) a later start cannot reach this program and ends without opening.
            if (place.endpoint.native().size() >= sizeof(sockaddr_un::sun_path))
                return {FirstInstance(std::move(*lock), FileDescriptor(), place.endpoint, place.endpointRecord, owner),
                        HandOver::noAnswer};
            FirstInstance first(std::move(*lock), listenOn(place.endpoint), place.endpoint, place.endpointRecord, owner);
            writeEndpointRecord(place.endpointRecord, place.endpoint);
            return {std::move(first), HandOver::noAnswer};
        }
        // A program on its way out is not asked again: only its end is waited for. Until the
        // holder has recorded its endpoint there is nobody to ask yet.
        if (!quitting) {
            const auto endpoint = recordedEndpoint(place.endpointRecord);
            const auto answer = endpoint ? ask(*endpoint, deadline, owner) : std::nullopt;
            if (answer == HandOver::quitting) {
                quitting = true;
                deadline = std::max(deadline, Clock::now() + endLimit);
            } else if (answer) {
                return {std::nullopt, *answer};
            }
        }
        if (Clock::now() >= deadline) return {std::nullopt, quitting ? HandOver::quitting : HandOver::noAnswer};
        std::this_thread::sleep_for(std::min<Clock::duration>(lookAgain, deadline - Clock::now()));
    }
}

}  // namespace kw::platform

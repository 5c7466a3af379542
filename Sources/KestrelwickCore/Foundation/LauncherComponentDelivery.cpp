/*
 * Downloads component files whose size and SHA-256 digest are pinned, and puts them in place under
 * a root folder. fetch handles one file, prepareBundle a set that is published as one folder. Both
 * work under the root's lock, return the installed copy if it still verifies, and otherwise fill a
 * temporary place, verify it and move it in. download connects the Downloader's callbacks to a
 * ComponentTransfer, which writes the file and records errors. The origin and the bootstrap
 * archive's pins are process-wide settings behind one mutex.
 */
#include "Foundation/LauncherComponentDelivery.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/ByteCountText.hpp"
#include "Foundation/CurlLibrary.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TemporaryFile.hpp"
#include "Foundation/UUID.hpp"
#include "Platform/AtomicSwap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace kw::LauncherComponentDelivery {

// ---------------------------------------------------------------- errors

DeliveryError::DeliveryError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

// The name is kept in a field as well as in the sentence; http() does the same with the status.
DeliveryError DeliveryError::invalidSize(const std::string& name) {
    DeliveryError error(Kind::invalidSize, "The download of " + name + " was incomplete. Check your connection and retry.");
    error.name_ = name;
    return error;
}

DeliveryError DeliveryError::invalidHash(const std::string& name) {
    DeliveryError error(Kind::invalidHash, "The download of " + name + " failed verification. Please retry.");
    error.name_ = name;
    return error;
}

DeliveryError DeliveryError::http(int status) {
    DeliveryError error(Kind::http,
                        "The component server returned HTTP " + std::to_string(status) + ". Please try again later.");
    error.status_ = status;
    return error;
}

// Shared by refused paths, origins, digests and bundle requests, so the sentence does not say
// which check failed.
DeliveryError DeliveryError::invalidLocation() {
    return DeliveryError(Kind::invalidLocation,
                         "The component download location is unsafe. Your installed files were left unchanged.");
}

DeliveryError DeliveryError::publishFailed() {
    return DeliveryError(Kind::publishFailed,
                         "The verified component could not be saved. Check available disk space and retry.");
}

// Raised when lockedRun has waited its full time for another holder of the lock.
DeliveryError DeliveryError::lockBusy() {
    return DeliveryError(Kind::lockBusy,
                         "Another component download is still in progress. Wait for it to finish and retry.");
}

DeliveryError DeliveryError::missingPin(const std::string& name) {
    DeliveryError error(Kind::missingPin, "The component " + name +
                                              " is missing from this build: its size and digest were never recorded, so "
                                              "it cannot be downloaded. Your installed files were left unchanged.");
    error.name_ = name;
    return error;
}

TransferError::TransferError(Code code, const std::string& detail) : Error(detail), code_(code) {}

// ---------------------------------------------------------------- configuration

namespace {

// A static inside a function is built on first use, even when several threads arrive together, so
// these settings do not depend on the order in which sources are initialized.
std::mutex& configurationMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference, so the caller must hold configurationMutex for as long as it uses it. The
// same goes for bootstrapStorage().
std::string& originStorage() {
    static std::string value = shippedOrigin;
    return value;
}

Payload& bootstrapStorage() {
    static Payload payload{"Halvorn-Engine-2026091601.tar.xz", "HalvornRuntime-2.0.tar.xz", 0, std::string(), false};
    return payload;
}

} // namespace

std::string origin() {
    std::lock_guard lock(configurationMutex());
    return originStorage();
}

void setOrigin(std::string value) {
    std::lock_guard lock(configurationMutex());
    originStorage() = std::move(value);
}

Payload bootstrapEngineArchive() {
    std::lock_guard lock(configurationMutex());
    return bootstrapStorage();
}

// Both pins change under one lock, so a reader cannot get the new size with the old digest.
void setBootstrapEngineArchivePins(int64_t byteCount, std::string sha256) {
    std::lock_guard lock(configurationMutex());
    bootstrapStorage().byteCount = byteCount;
    bootstrapStorage().sha256 = std::move(sha256);
}

// Throws only when both pins are missing. A payload with just one of them passes here and is
// refused by the size or digest check in download.
void requirePinned(const Payload& payload) {
    if (payload.byteCount == 0 && payload.sha256.empty()) throw DeliveryError::missingPin(payload.name);
}

// A match lifts the size limit and lengthens the time limit in download. The test for a positive
// size keeps an archive without a pinned size from matching an equally unpinned payload.
bool isBootstrapEngineArchive(const Payload& payload) {
    const Payload pinned = bootstrapEngineArchive();
    return pinned.byteCount > 0 && payload == pinned;
}

// ---------------------------------------------------------------- the transfer delegate

namespace {

// Gives error sentences a word to use when the address ends in no file name.
std::string lastComponentOrDefault(const std::string& url) {
    std::string name = DownloadError::lastPathComponent(url);
    if (name.empty() || name == "/") return "component";
    return name;
}

} // namespace

// Takes ownership of the descriptor. didComplete closes it in the normal course; the destructor
// covers the paths that never get there.
ComponentTransfer::ComponentTransfer(int fileDescriptor, std::filesystem::path path, int64_t expectedBytes,
                                     ProgressHandler onProgress)
    : file_(fileDescriptor), path_(std::move(path)), expectedBytes_(expectedBytes), onProgress_(std::move(onProgress)) {}

ComponentTransfer::~ComponentTransfer() {
    if (file_ >= 0) ::close(file_);
}

bool ComponentTransfer::didReceiveResponse(long status, const std::string& scheme, int64_t expectedContentLength,
                                           const std::string& responseURL) {
    // Exactly 200: a partial answer such as 206 would not be the whole file.
    if (status == 200 && scheme == "https") {
        // A negative length means that the server announced none. The size is then enforced by the
        // count in didReceiveData and by the final verify.
        if (expectedContentLength < 0 || expectedContentLength == expectedBytes_) return true;
        record(std::make_exception_ptr(DeliveryError::invalidSize(lastComponentOrDefault(responseURL))));
        return false;
    }
    record(std::make_exception_ptr(DeliveryError::http(static_cast<int>(status))));
    return false;
}

// Only records the error. The transfer itself stops because didReceiveResponse then returns false
// for the 3xx status.
void ComponentTransfer::willPerformRedirection() { record(std::make_exception_ptr(DeliveryError::invalidLocation())); }

bool ComponentTransfer::didReceiveData(const char* data, size_t size, const std::string& originalURL) {
    if (error_) return false;
    // Tested before writing, so the file never grows past its pinned size. With 100 bytes expected
    // and 90 received, a block of 20 is refused whole.
    if (received_ + static_cast<int64_t>(size) > expectedBytes_) {
        record(std::make_exception_ptr(DeliveryError::invalidSize(lastComponentOrDefault(originalURL))));
        return false;
    }
    const char* cursor = data;
    size_t left = size;
    // write() may take fewer bytes than it is given, so the loop goes on from where it stopped:
    // 10000 taken out of 16384 leaves 6384 for the next round.
    while (left > 0) {
        const ssize_t written = retryingOnInterrupt([&] { return ::write(file_, cursor, left); });
        if (written < 0) {
            record(std::make_exception_ptr(FileError::fromErrno(path_, errno, "write")));
            return false;
        }
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    received_ += static_cast<int64_t>(size);
    const auto now = std::chrono::steady_clock::now();
    // Reports the first block, then at most one every 150 ms, and in any case the last byte, so
    // that the final count is shown.
    if (!reportedOnce_ || now - lastProgress_ >= std::chrono::milliseconds(150) || received_ == expectedBytes_) {
        reportedOnce_ = true;
        lastProgress_ = now;
        if (onProgress_) onProgress_(received_);
    }
    return true;
}

// Call once, after the last data callback: it closes the descriptor. It must also run for failed
// and cancelled transfers.
void ComponentTransfer::didComplete(std::optional<std::exception_ptr> taskError) {
    // An error recorded by a callback takes precedence, because a callback that stops the transfer
    // makes the transport report a failure of its own.
    if (!error_ && taskError) record(*taskError);
    const bool synced = ::fsync(file_) == 0;
    // Saved at once, since close() may overwrite errno.
    const int syncErrno = errno;
    const bool closed = ::close(file_) == 0;
    const int closeErrno = errno;
    // Keeps the destructor from closing a number that the system may already have given to another
    // file.
    file_ = -1;
    // A failed flush or close means that the bytes may not be on disk, so it counts as a write
    // error unless an earlier error already explains the failure.
    if (!error_ && (!synced || !closed)) {
        record(std::make_exception_ptr(FileError::fromErrno(path_, !synced ? syncErrno : closeErrno, "write")));
    }
}

// ---------------------------------------------------------------- paths

namespace {

} // namespace

// Passes only if `url` lies in `base`, or is `base`, and no existing step from `url` up to `base`
// is a symbolic link. Folders above `base` are not looked at. Parts that do not exist yet are
// accepted, so it can be called before they are created.
void Client::checked(const fs::path& url, const fs::path& base) {
    const std::string raw = url.native();
    if (raw.empty() || raw.front() != '/' || raw.find('\0') != std::string::npos) throw DeliveryError::invalidLocation();
    if (base.native().empty() || base.native().front() != '/') throw DeliveryError::invalidLocation();
    const std::string path = standardized(url);
    const std::string basePath = standardized(base);
    // The added slash matters: with base "/a/Run", the path "/a/Runtime" would pass a bare prefix
    // test. The root folder is a case apart, because "/" plus "/" would match nothing.
    const bool inside = path == basePath || (basePath == "/" ? path.starts_with("/")
                                                             : path.starts_with(basePath + "/"));
    if (!inside) throw DeliveryError::invalidLocation();
    fs::path cursor = path;
    // For base "/s" and path "/s/Runtime/x" this examines "/s/Runtime/x", "/s/Runtime" and then
    // "/s". Errors other than a missing entry refuse the path, since its kind cannot be known.
    while (true) {
        const std::string current = cursor.string();
        if (current.size() < basePath.size()) break;
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) throw DeliveryError::invalidLocation();
        } else if (errno != ENOENT) {
            throw DeliveryError::invalidLocation();
        }
        if (current == basePath || current == "/") break;
        cursor = cursor.parent_path();
    }
}

namespace {

void createFolders(const fs::path& url) {
    std::error_code error;
    fs::create_directories(url, error);
    if (error) throw FileError(url, error.message(), "create");
}

} // namespace

// The check runs first so that no folder is made through a link, and again afterwards because the
// folders now exist and can be examined themselves.
void Client::directory(const fs::path& url, const fs::path& base) {
    checked(url, base);
    createFolders(url);
    checked(url, base);
}

bool Client::safeRelativePath(const std::string& name) { return relativepath::isSafe(name, {}); }

// Goes from cheap to costly: location, kind, size, and only then the digest, which needs the whole
// file read.
void Client::verify(const fs::path& file, const Payload& payload, const fs::path& root) {
    checked(file, root);
    std::error_code error;
    // symlink_status does not follow links, so a link fails even if its target is right. A missing
    // file fails here too, and is reported as an invalid size.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) throw DeliveryError::invalidSize(payload.name);
    const auto size = fs::file_size(file, error);
    if (error || static_cast<int64_t>(size) != payload.byteCount) throw DeliveryError::invalidSize(payload.name);
    // The pin is lowercased first, so the letter case in which it was written does not matter.
    if (sha256::hexOfFile(file) != asciiLowercased(payload.sha256)) throw DeliveryError::invalidHash(payload.name);
}

// ---------------------------------------------------------------- the lock

namespace {

// Roots whose delivery lock this thread holds right now.
thread_local std::set<std::string> heldRoots;

// An empty check means that the operation cannot be cancelled.
void throwIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

} // namespace

// Runs `action` while holding the root's lock file, creating the root if needed. Nested calls for
// the same root on the same thread are allowed and run under the outer lock.
void Client::lockedRun(const fs::path& root, const CancellationCheck& isCancelled,
                       const std::function<void()>& action) const {
    throwIfCancelled(isCancelled);
    if (root.native().empty() || root.native().front() != '/' || standardized(root) == "/") {
        throw DeliveryError::invalidLocation();
    }
    checked(root, root);
    createFolders(root);

    // The standardized path is the key, so different spellings of one root, such as "/s/./x" and
    // "/s/x", count as the same.
    const std::string key = standardized(root);
    if (heldRoots.count(key) != 0) {
        action();
        return;
    }

    const fs::path lockPath = fs::path(key) / lockFileName;
    checked(lockPath, root);
    std::optional<FileLock> lock;
    try {
        // The cancellation check is handed to the wait, so a caller need not sit out the full
        // time. The lock file lies in the root, which is why the root is created above.
        lock.emplace(lockPath, std::chrono::duration<double>(lockWaitSeconds), std::chrono::milliseconds(100),
                     [&] { throwIfCancelled(isCancelled); }, 0600);
    } catch (const LockBusyError&) {
        throw DeliveryError::lockBusy();
    } catch (const FileError&) {
        throw DeliveryError::invalidLocation(); // a lock file that cannot be opened or locked
    }

    // Declared after `lock` and so destroyed before it: the root leaves heldRoots while the lock
    // is still held. This happens on an exception as well.
    struct Release {
        std::string key;
        ~Release() { heldRoots.erase(key); }
    } release{key};
    heldRoots.insert(key);
    // The wait may have been long, so cancellation is checked again before any work starts.
    throwIfCancelled(isCancelled);
    action();
}

// ---------------------------------------------------------------- one download

namespace {

// Scheme exactly "https", a host, no user, password, query or fragment.
bool originIsAcceptable(const std::string& origin) {
    CURLU* url = curlLibrary().url();
    if (url == nullptr) return false;
    bool ok = curlLibrary().url_set(url, CURLUPART_URL, origin.c_str(), 0) == CURLUE_OK;
    // libcurl allocates the text it returns, and it must go back through libcurl's own free, so it
    // is copied first. A part that is absent gives none.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curlLibrary().url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string text(value);
        curlLibrary().free(value);
        return text;
    };
    if (ok) {
        ok = origin.rfind("https://", 0) == 0 && part(CURLUPART_SCHEME) == std::optional<std::string>("https") &&
             part(CURLUPART_HOST).has_value() && !part(CURLUPART_USER) && !part(CURLUPART_PASSWORD) &&
             !part(CURLUPART_QUERY) && !part(CURLUPART_FRAGMENT) && origin.find('#') == std::string::npos &&
             origin.find('?') == std::string::npos;
    }
    curlLibrary().url_cleanup(url);
    return ok;
}

bool remotePathIsAcceptable(const std::string& path) {
    using Rule = relativepath::Rule;
    // The remote path becomes part of an address, not of a local path, so it has options of its
    // own: colons and empty pieces are allowed.
    return relativepath::isSafe(
        path, {.colon = Rule::Colon::allowed, .controls = Rule::Controls::nulRefused, .emptyPiecesRefused = false});
}

std::string joinedURL(std::string origin, const std::string& path) {
    if (!origin.empty() && origin.back() != '/') origin += '/';
    // Each piece is percent-encoded so that the path cannot change the address's structure.
    std::string encoded;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped = curlLibrary().easy_escape(nullptr, piece.c_str(), static_cast<int>(piece.size()));
        if (escaped != nullptr) {
            encoded += escaped;
            curlLibrary().free(escaped);
        }
        if (slash == std::string::npos) break;
        encoded += '/';
        start = slash + 1;
    }
    return origin + encoded;
}

// Outcomes not listed become Code::other; the transport's own text is kept either way.
TransferError transferError(const Downloader::StreamResult& result) {
    using Code = TransferError::Code;
    using Outcome = Downloader::StreamResult::Outcome;
    Code code = Code::other;
    switch (result.outcome) {
    case Outcome::timedOut: code = Code::timedOut; break;
    case Outcome::hostNotFound: code = Code::cannotFindHost; break;
    case Outcome::proxyNotFound: code = Code::dnsLookupFailed; break;
    case Outcome::cannotConnect: code = Code::cannotConnectToHost; break;
    case Outcome::connectionLost: code = Code::networkConnectionLost; break;
    case Outcome::secureConnectionFailed: code = Code::secureConnectionFailed; break;
    default: break;
    }
    return TransferError(code, result.errorText);
}

} // namespace

// `destination` must not exist yet. A failure leaves the partial file behind, so the callers pass
// a path that is itself temporary or inside the staging folder. Returns normally only after the
// written file has been verified.
void Client::download(const Payload& payload, const fs::path& destination, const fs::path& root,
                      const CancellationCheck& isCancelled, const ProgressHandler& onProgress) const {
    requirePinned(payload);
    const bool bootstrap = isBootstrapEngineArchive(payload);
    if (!originIsAcceptable(origin)) throw DeliveryError::invalidLocation();
    // The bootstrap archive may exceed the size limit, but it still needs at least one byte.
    if (payload.byteCount < 1 || (payload.byteCount > maximumPayloadBytes && !bootstrap)) {
        throw DeliveryError::invalidLocation();
    }
    if (payload.sha256.size() != 64 || !std::all_of(payload.sha256.begin(), payload.sha256.end(), isAsciiHexDigit)) {
        throw DeliveryError::invalidLocation();
    }
    if (!remotePathIsAcceptable(payload.path) || !safeRelativePath(payload.name)) {
        throw DeliveryError::invalidLocation();
    }
    throwIfCancelled(isCancelled);
    checked(destination, root);

    // O_EXCL refuses an existing file and O_NOFOLLOW a link in its place. Only the owner can use
    // the file at first; prepareBundle sets the final mode later.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw DeliveryError::publishFailed();

    const std::string name = payload.name;
    ComponentTransfer transfer(fd, destination, payload.byteCount, [onProgress, name](int64_t received) {
        if (onProgress) onProgress("Downloading " + name + "\u2026 " + formattedByteCount(received));
    });

    // The service's own limits, or the transport's where those are shorter: a stalled transfer
    // ends after 30 s without a byte, and a redirect is never followed but refused.
    DownloadTransport transport = configuration;
    // The shorter limit wins: 90 configured gives 60, and 10 stays 10.
    transport.connectTimeoutSeconds = std::min<long>(60, configuration.connectTimeoutSeconds);
    transport.lowSpeedLimitBytesPerSecond = 1;
    // Zero would switch libcurl's stall check off, so the value is kept between 1 and 30: 0
    // becomes 1 and 120 becomes 30.
    transport.lowSpeedTimeSeconds = std::max<long>(1, std::min<long>(30, configuration.lowSpeedTimeSeconds));
    Downloader::Request request;
    request.url = joinedURL(origin, payload.path);
    request.followRedirects = false;
    // The announced length and the bytes received are compared with the pinned size, which a
    // compressed body would not match.
    request.headers = {"Accept-Encoding: identity"};
    request.totalTimeoutSeconds = bootstrap ? 1800 : 300;
    request.isCancelled = isCancelled;

    Downloader::StreamHandlers handlers;
    handlers.onResponse = [&](const Downloader::Response& response) {
        // Recorded before the status is judged, so that a redirect is noted as a refused location
        // ahead of the plain HTTP error.
        if (response.status >= 300 && response.status < 400) transfer.willPerformRedirection();
        const std::string scheme = response.url.rfind("https://", 0) == 0 ? "https" : "other";
        return transfer.didReceiveResponse(response.status, scheme, response.contentLength, response.url);
    };
    handlers.onData = [&](const char* data, size_t size) { return transfer.didReceiveData(data, size, request.url); };
    const Downloader::StreamResult result = Downloader::stream(request, handlers, transport);

    // didComplete still runs, so the file is closed before the exception leaves.
    if (result.outcome == Downloader::StreamResult::Outcome::cancelled) {
        transfer.didComplete(std::nullopt);
        throw CancellationError();
    }
    std::optional<std::exception_ptr> taskError;
    if (result.outcome != Downloader::StreamResult::Outcome::completed) {
        taskError = std::make_exception_ptr(transferError(result));
    }
    transfer.didComplete(taskError);
    // Cancellation comes before a recorded error: a caller who cancelled gets CancellationError
    // even if the transfer also failed.
    throwIfCancelled(isCancelled);
    if (transfer.error()) std::rethrow_exception(transfer.error());
    // Reads the file back from disk; until here only the number of bytes has been checked, not
    // their content.
    verify(destination, payload, root);
}

// ---------------------------------------------------------------- fetch

fs::path Client::fetch(const Payload& payload, const fs::path& destination, const fs::path& root,
                       const CancellationCheck& isCancelled, const Veto& validateBeforePublishing,
                       const ProgressHandler& onProgress) const {
    // Done before the lock, so a missing pin is reported without waiting and without creating the
    // root.
    requirePinned(payload);
    return withLock<fs::path>(root, isCancelled, [&]() -> fs::path {
        directory(destination.parent_path(), root);
        checked(destination, root);
        // verify serves as a yes-or-no question here. Whatever it throws leads to a download, and
        // a damaged file stays in place until the rename replaces it.
        try {
            verify(destination, payload, root);
            return destination;
        } catch (const std::exception&) {
            // Not there, or not the pinned file: download it.
        }
        // In the destination's own folder, so that the rename below stays within one file system
        // and replaces the old file in a single step.
        const TemporaryFile temporary(destination.parent_path() / (".component-download-" + newUUIDString()));
        download(payload, temporary.path(), root, isCancelled, onProgress);
        throwIfCancelled(isCancelled);
        // Its result is not used, so it can stop the publication only by throwing. It runs when
        // the new file is complete and the old one still untouched.
        if (validateBeforePublishing) validateBeforePublishing();
        throwIfCancelled(isCancelled);
        // The download may have taken minutes, so the path is checked again just before it is
        // replaced.
        checked(destination, root);
        if (::rename(temporary.path().c_str(), destination.c_str()) != 0) throw DeliveryError::publishFailed();
        return destination;
    });
}

// ---------------------------------------------------------------- bundles

void Client::checkBundleRequest(const std::vector<Payload>& payloads, const std::string& directoryName) {
    static const std::set<std::string> allowed{"LauncherNotifications-2", "LauncherFilesystem-1",
                                               "LauncherThreadContext-1", "Controller-1"};
    if (allowed.count(directoryName) == 0 || payloads.empty()) throw DeliveryError::invalidLocation();
    std::set<std::string> names;
    for (const Payload& payload : payloads) {
        // Two payloads with one name would share a path in the staging folder, and the second
        // download would fail on the existing file.
        if (!names.insert(payload.name).second) throw DeliveryError::invalidLocation();
    }
    for (const Payload& payload : payloads) {
        if (!safeRelativePath(payload.name)) throw DeliveryError::invalidLocation();
    }
}

fs::path Client::prepareBundle(const fs::path& root, const std::vector<Payload>& payloads,
                               const std::string& directoryName, const std::optional<fs::path>& bundledRoot,
                               const CancellationCheck& isCancelled, const Veto& validateBeforePublishing,
                               const ProgressHandler& onProgress) const {
    // Needs no disk access, so a bad request fails before the lock is taken.
    checkBundleRequest(payloads, directoryName);
    // A payload this build never pinned fails the whole bundle before anything is fetched, and
    // is named as missing rather than as whatever an installed copy's check would say.
    for (const Payload& payload : payloads) requirePinned(payload);
    return withLock<fs::path>(root, isCancelled, [&]() -> fs::path {
        const fs::path runtime = fs::path(standardized(root)) / "Runtime";
        directory(runtime, root);
        const fs::path bundle = runtime / directoryName;
        checked(bundle, root);

        // Remembers why the installed copy was refused, so that this can be reported if building
        // its replacement fails too.
        std::exception_ptr installedFailure;
        std::error_code existsError;
        if (fs::exists(fs::symlink_status(bundle, existsError))) {
            try {
                // One payload that fails means that the whole bundle is rebuilt. Files in the
                // folder that are not in `payloads` are not looked at.
                for (const Payload& payload : payloads) verify(bundle / payload.name, payload, root);
                return bundle;
            } catch (const std::exception&) {
                installedFailure = std::current_exception();
            }
        }

        bool fromShippedCopy = false;
        if (bundledRoot) {
            // The shipped folder lies outside `root`, so it is its own base: it must be absolute
            // and not a link itself.
            checked(*bundledRoot, *bundledRoot);
            std::error_code shippedError;
            const bool shipped = fs::exists(*bundledRoot, shippedError);
            if (shippedError) throw FileError(*bundledRoot, shippedError.message(), "read");
            if (shipped) {
                if (directoryName != "Controller-1") throw DeliveryError::invalidLocation();
                // A shipped copy that fails verification ends the call; there is no fallback to a
                // download.
                for (const Payload& payload : payloads) verify(*bundledRoot / payload.name, payload, *bundledRoot);
                fromShippedCopy = true;
            }
        }

        // A sibling of the bundle, so that publishing is a rename within one folder. The new UUID
        // keeps it apart from what earlier runs left.
        const fs::path staging = runtime / (".notifications-checkpoint-" + newUUIDString());
        directory(staging, root);
        bool exchanged = false;
        // Holds references, so it sees the value `exchanged` has on leaving. Before publication it
        // deletes the staging folder. After an exchange that path holds the previous bundle, which
        // stays.
        struct StagingCleanup {
            const fs::path& staging;
            const bool& exchanged;
            ~StagingCleanup() {
                if (exchanged) return;
                std::error_code ignored;
                fs::remove_all(staging, ignored);
            }
        } stagingCleanup{staging, exchanged};

        for (const Payload& payload : payloads) {
            const fs::path target = staging / payload.name;
            // A name may contain folders: "bin/tool" needs "bin" inside the staging folder first.
            directory(target.parent_path(), root);
            try {
                if (fromShippedCopy) {
                    throwIfCancelled(isCancelled);
                    if (onProgress) onProgress("Preparing controller support\u2026");
                    throwIfCancelled(isCancelled);
                    std::error_code copyError;
                    fs::copy_file(*bundledRoot / payload.name, target, fs::copy_options::overwrite_existing, copyError);
                    if (copyError) throw FileError(*bundledRoot / payload.name, copyError.message(), "copy");
                    verify(target, payload, root);
                } else {
                    download(payload, target, root, isCancelled, onProgress);
                }
            } catch (const CancellationError&) {
                throw CancellationError();
            } catch (...) {
                // A cancelled step may surface as some other error, so the check is asked once
                // more before a failure is reported.
                if (isCancelled && isCancelled()) throw CancellationError();
                // If an installed copy was there but failed its check, that first failure is
                // reported instead of the download's or the copy's.
                if (installedFailure) std::rethrow_exception(installedFailure);
                throw;
            }
            std::error_code modeError;
            // Replaces the owner-only mode of a downloaded file, or whatever mode the copied one
            // brought along.
            fs::permissions(target, payload.executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace,
                            modeError);
            if (modeError) throw DeliveryError::publishFailed();
        }
        // The complete set is verified once more, because time has passed since the first files
        // were written and this folder is about to be published as a whole.
        for (const Payload& payload : payloads) verify(staging / payload.name, payload, root);

        throwIfCancelled(isCancelled);
        if (validateBeforePublishing) validateBeforePublishing();
        throwIfCancelled(isCancelled);

        checked(bundle, root);
        checked(staging, root);
        try {
            std::error_code statusError;
            // With a bundle in place the two folders trade names, so the bundle's path is never
            // empty in between. Without one, the exclusive rename fails rather than overwrite a
            // bundle that has appeared since this test.
            if (fs::exists(fs::symlink_status(bundle, statusError))) {
                AtomicSwap::exchange(staging, bundle);
                exchanged = true;
            } else {
                AtomicSwap::renameExclusive(staging, bundle);
                exchanged = true; // nothing left at the staging path
            }
        } catch (const FileError&) {
            // `exchanged` is still false here, so the cleanup removes the staging folder and the
            // installed bundle remains as it was.
            throw DeliveryError::publishFailed();
        }
        return bundle;
    });
}

} // namespace kw::LauncherComponentDelivery

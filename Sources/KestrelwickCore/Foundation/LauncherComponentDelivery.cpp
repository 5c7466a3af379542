#include "Foundation/LauncherComponentDelivery.hpp"

#include "Foundation/ByteCountText.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TemporaryFile.hpp"
#include "Foundation/UUID.hpp"
#include "Platform/AtomicSwap.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace kw::LauncherComponentDelivery {

// ---------------------------------------------------------------- errors

DeliveryError::DeliveryError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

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

DeliveryError DeliveryError::invalidLocation() {
    return DeliveryError(Kind::invalidLocation,
                         "The component download location is unsafe. Your installed files were left unchanged.");
}

DeliveryError DeliveryError::publishFailed() {
    return DeliveryError(Kind::publishFailed,
                         "The verified component could not be saved. Check available disk space and retry.");
}

DeliveryError DeliveryError::lockBusy() {
    return DeliveryError(Kind::lockBusy,
                         "Another component download is still in progress. Wait for it to finish and retry.");
}

TransferError::TransferError(Code code, const std::string& detail) : Error(detail), code_(code) {}

// ---------------------------------------------------------------- configuration

namespace {

std::mutex& configurationMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& originStorage() {
    static std::string value = "https://updates.halvorn.app/engine/components/";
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

void setBootstrapEngineArchivePins(int64_t byteCount, std::string sha256) {
    std::lock_guard lock(configurationMutex());
    bootstrapStorage().byteCount = byteCount;
    bootstrapStorage().sha256 = std::move(sha256);
}

bool isBootstrapEngineArchive(const Payload& payload) {
    const Payload pinned = bootstrapEngineArchive();
    return pinned.byteCount > 0 && payload == pinned;
}

// ---------------------------------------------------------------- the transfer delegate

namespace {

std::string lastComponentOrDefault(const std::string& url) {
    std::string name = DownloadError::lastPathComponent(url);
    if (name.empty() || name == "/") return "component";
    return name;
}

} // namespace

ComponentTransfer::ComponentTransfer(int fileDescriptor, int64_t expectedBytes, ProgressHandler onProgress)
    : file_(fileDescriptor), expectedBytes_(expectedBytes), onProgress_(std::move(onProgress)) {}

ComponentTransfer::~ComponentTransfer() {
    if (file_ >= 0) ::close(file_);
}

bool ComponentTransfer::didReceiveResponse(long status, const std::string& scheme, int64_t expectedContentLength,
                                           const std::string& responseURL) {
    if (status == 200 && scheme == "https") {
        if (expectedContentLength < 0 || expectedContentLength == expectedBytes_) return true;
        record(std::make_exception_ptr(DeliveryError::invalidSize(lastComponentOrDefault(responseURL))));
        return false;
    }
    record(std::make_exception_ptr(DeliveryError::http(static_cast<int>(status))));
    return false;
}

void ComponentTransfer::willPerformRedirection() { record(std::make_exception_ptr(DeliveryError::invalidLocation())); }

bool ComponentTransfer::didReceiveData(const char* data, size_t size, const std::string& originalURL) {
    if (error_) return false;
    if (received_ + static_cast<int64_t>(size) > expectedBytes_) {
        record(std::make_exception_ptr(DeliveryError::invalidSize(lastComponentOrDefault(originalURL))));
        return false;
    }
    const char* cursor = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t written = retryingOnInterrupt([&] { return ::write(file_, cursor, left); });
        if (written < 0) {
            record(std::make_exception_ptr(
                fs::filesystem_error("cannot write component download", std::error_code(errno, std::generic_category()))));
            return false;
        }
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    received_ += static_cast<int64_t>(size);
    const auto now = std::chrono::steady_clock::now();
    if (!reportedOnce_ || now - lastProgress_ >= std::chrono::milliseconds(150) || received_ == expectedBytes_) {
        reportedOnce_ = true;
        lastProgress_ = now;
        if (onProgress_) onProgress_(received_);
    }
    return true;
}

void ComponentTransfer::didComplete(std::optional<std::exception_ptr> taskError) {
    if (!error_ && taskError) record(*taskError);
    const bool synced = ::fsync(file_) == 0;
    const int syncErrno = errno;
    const bool closed = ::close(file_) == 0;
    const int closeErrno = errno;
    file_ = -1;
    if (!error_ && (!synced || !closed)) {
        record(std::make_exception_ptr(fs::filesystem_error(
            "cannot finish component download", std::error_code(!synced ? syncErrno : closeErrno, std::generic_category()))));
    }
}

// ---------------------------------------------------------------- paths

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

void Client::checked(const fs::path& url, const fs::path& base) {
    const std::string raw = url.native();
    if (raw.empty() || raw.front() != '/' || raw.find('\0') != std::string::npos) throw DeliveryError::invalidLocation();
    if (base.native().empty() || base.native().front() != '/') throw DeliveryError::invalidLocation();
    const std::string path = standardized(url);
    const std::string basePath = standardized(base);
    const bool inside = path == basePath || (basePath == "/" ? path.starts_with("/")
                                                             : path.starts_with(basePath + "/"));
    if (!inside) throw DeliveryError::invalidLocation();
    fs::path cursor = path;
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

void Client::directory(const fs::path& url, const fs::path& base) {
    checked(url, base);
    fs::create_directories(url);
    checked(url, base);
}

bool Client::safeRelativePath(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    // C1 controls (U+0080 to U+009F) are written C2 80 to C2 9F in UTF-8.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const auto next = static_cast<unsigned char>(name[i + 1]);
        if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
    }
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string piece = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

void Client::verify(const fs::path& file, const Payload& payload, const fs::path& root) {
    checked(file, root);
    const fs::file_status status = fs::symlink_status(file);
    if (!fs::is_regular_file(status)) throw DeliveryError::invalidSize(payload.name);
    if (static_cast<int64_t>(fs::file_size(file)) != payload.byteCount) throw DeliveryError::invalidSize(payload.name);
    if (sha256::hexOfFile(file) != lowered(payload.sha256)) throw DeliveryError::invalidHash(payload.name);
}

// ---------------------------------------------------------------- the lock

namespace {

// Roots whose delivery lock this thread holds right now.
thread_local std::set<std::string> heldRoots;

void throwIfCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

} // namespace

void Client::lockedRun(const fs::path& root, const CancellationCheck& isCancelled,
                       const std::function<void()>& action) const {
    throwIfCancelled(isCancelled);
    if (root.native().empty() || root.native().front() != '/' || standardized(root) == "/") {
        throw DeliveryError::invalidLocation();
    }
    checked(root, root);
    fs::create_directories(root);

    const std::string key = standardized(root);
    if (heldRoots.count(key) != 0) {
        action();
        return;
    }

    const fs::path lockPath = fs::path(key) / lockFileName;
    checked(lockPath, root);
    FileDescriptor lock(
        retryingOnInterrupt([&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!lock) throw DeliveryError::invalidLocation();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(lockWaitSeconds);
    while (retryingOnInterrupt([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) throw DeliveryError::publishFailed();
        if (isCancelled && isCancelled()) throw CancellationError();
        if (std::chrono::steady_clock::now() >= deadline) throw DeliveryError::lockBusy();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    struct Release {
        FileDescriptor lock;
        std::string key;
        ~Release() {
            heldRoots.erase(key);
            ::flock(lock.get(), LOCK_UN);
        }
    } release{std::move(lock), key};
    heldRoots.insert(key);
    throwIfCancelled(isCancelled);
    action();
}

// ---------------------------------------------------------------- one download

namespace {

void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Scheme exactly "https", a host, no user, password, query or fragment.
bool originIsAcceptable(const std::string& origin) {
    CURLU* url = curl_url();
    if (url == nullptr) return false;
    bool ok = curl_url_set(url, CURLUPART_URL, origin.c_str(), 0) == CURLUE_OK;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    };
    if (ok) {
        ok = origin.rfind("https://", 0) == 0 && part(CURLUPART_SCHEME) == std::optional<std::string>("https") &&
             part(CURLUPART_HOST).has_value() && !part(CURLUPART_USER) && !part(CURLUPART_PASSWORD) &&
             !part(CURLUPART_QUERY) && !part(CURLUPART_FRAGMENT) && origin.find('#') == std::string::npos &&
             origin.find('?') == std::string::npos;
    }
    curl_url_cleanup(url);
    return ok;
}

bool remotePathIsAcceptable(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "." || piece == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::string joinedURL(std::string origin, const std::string& path) {
    if (!origin.empty() && origin.back() != '/') origin += '/';
    // Each piece is percent-encoded so that the path cannot change the address's structure.
    std::string encoded;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped = curl_easy_escape(nullptr, piece.c_str(), static_cast<int>(piece.size()));
        if (escaped != nullptr) {
            encoded += escaped;
            curl_free(escaped);
        }
        if (slash == std::string::npos) break;
        encoded += '/';
        start = slash + 1;
    }
    return origin + encoded;
}

TransferError transferError(CURLcode code, const std::string& text) {
    using Code = TransferError::Code;
    Code mapped = Code::other;
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: mapped = Code::timedOut; break;
    case CURLE_COULDNT_RESOLVE_HOST: mapped = Code::cannotFindHost; break;
    case CURLE_COULDNT_RESOLVE_PROXY: mapped = Code::dnsLookupFailed; break;
    case CURLE_COULDNT_CONNECT: mapped = Code::cannotConnectToHost; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: mapped = Code::networkConnectionLost; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: mapped = Code::secureConnectionFailed; break;
    default: break;
    }
    return TransferError(mapped, text.empty() ? std::string(curl_easy_strerror(code)) : text);
}

struct CurlContext {
    ComponentTransfer* transfer = nullptr;
    CURL* handle = nullptr;
    std::string requestURL;
    bool responseJudged = false;
    bool stop = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* opaque) {
    auto* context = static_cast<CurlContext*>(opaque);
    const size_t total = size * count;
    const std::string line(data, total);
    if (line != "\r\n" && line != "\n") return total;
    long status = 0;
    curl_easy_getinfo(context->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return total; // interim response; the real one follows
    if (status >= 300 && status < 400) context->transfer->willPerformRedirection();
    curl_off_t length = -1;
    curl_easy_getinfo(context->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    char* effective = nullptr;
    curl_easy_getinfo(context->handle, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string responseURL = effective != nullptr ? effective : context->requestURL;
    const std::string scheme = responseURL.rfind("https://", 0) == 0 ? "https" : "other";
    context->responseJudged = true;
    if (!context->transfer->didReceiveResponse(status, scheme, static_cast<int64_t>(length), responseURL)) {
        context->stop = true;
        return 0;
    }
    return total;
}

size_t onBody(char* data, size_t size, size_t count, void* opaque) {
    auto* context = static_cast<CurlContext*>(opaque);
    const size_t total = size * count;
    if (context->stop) return 0;
    if (!context->transfer->didReceiveData(data, total, context->requestURL)) {
        context->stop = true;
        return 0;
    }
    return total;
}

} // namespace

void Client::download(const Payload& payload, const fs::path& destination, const fs::path& root,
                      const CancellationCheck& isCancelled, const ProgressHandler& onProgress) const {
    const bool bootstrap = isBootstrapEngineArchive(payload);
    if (!originIsAcceptable(origin)) throw DeliveryError::invalidLocation();
    if (payload.byteCount < 1 || (payload.byteCount > maximumPayloadBytes && !bootstrap)) {
        throw DeliveryError::invalidLocation();
    }
    if (payload.sha256.size() != 64 || !std::all_of(payload.sha256.begin(), payload.sha256.end(), isHexDigit)) {
        throw DeliveryError::invalidLocation();
    }
    if (!remotePathIsAcceptable(payload.path) || !safeRelativePath(payload.name)) {
        throw DeliveryError::invalidLocation();
    }
    throwIfCancelled(isCancelled);
    checked(destination, root);

    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw DeliveryError::publishFailed();

    const std::string name = payload.name;
    ComponentTransfer transfer(fd, payload.byteCount, [onProgress, name](int64_t received) {
        if (onProgress) onProgress("Downloading " + name + "\u2026 " + formattedByteCount(received));
    });

    ensureCurl();
    const double resourceSeconds = bootstrap ? 1800.0 : 300.0;
    // The idle limit is the service's 30 s, or the transport's own when that is shorter.
    const long idleSeconds = std::max<long>(1, std::min<long>(30, configuration.lowSpeedTimeSeconds));

    CurlContext context;
    context.transfer = &transfer;
    context.requestURL = joinedURL(origin, payload.path);
    CURL* handle = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    struct Cleanup {
        CURL* handle;
        CURLM* multi;
        curl_slist* headers;
        ~Cleanup() {
            if (multi != nullptr && handle != nullptr) curl_multi_remove_handle(multi, handle);
            if (handle != nullptr) curl_easy_cleanup(handle);
            if (multi != nullptr) curl_multi_cleanup(multi);
            curl_slist_free_all(headers);
        }
    } cleanup{handle, multi, headers};
    if (handle == nullptr || multi == nullptr) {
        transfer.didComplete(std::make_exception_ptr(TransferError(TransferError::Code::other, "cannot start transfer")));
        std::rethrow_exception(transfer.error());
    }
    context.handle = handle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string caFile = configuration.caFile ? configuration.caFile->string() : std::string();
    curl_easy_setopt(handle, CURLOPT_URL, context.requestURL.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "HalvornDuro");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, std::min<long>(60, configuration.connectTimeoutSeconds));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(resourceSeconds));
    if (configuration.caFile) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    curl_multi_add_handle(multi, handle);

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(resourceSeconds + 5.0);
    bool finished = false;
    CURLcode outcome = CURLE_OK;
    while (!finished) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                outcome = message->data.result;
            }
        }
        if (finished || running == 0) {
            finished = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        if (isCancelled && isCancelled()) {
            transfer.didComplete(std::nullopt);
            throw CancellationError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            transfer.didComplete(std::nullopt);
            throw TransferError(TransferError::Code::timedOut, "The request timed out.");
        }
    }

    std::optional<std::exception_ptr> taskError;
    if (outcome != CURLE_OK) taskError = std::make_exception_ptr(transferError(outcome, errorBuffer));
    transfer.didComplete(taskError);
    throwIfCancelled(isCancelled);
    if (transfer.error()) std::rethrow_exception(transfer.error());
    verify(destination, payload, root);
}

// ---------------------------------------------------------------- fetch

fs::path Client::fetch(const Payload& payload, const fs::path& destination, const fs::path& root,
                       const CancellationCheck& isCancelled, const Veto& validateBeforePublishing,
                       const ProgressHandler& onProgress) const {
    return withLock<fs::path>(root, isCancelled, [&]() -> fs::path {
        directory(destination.parent_path(), root);
        checked(destination, root);
        try {
            verify(destination, payload, root);
            return destination;
        } catch (const std::exception&) {
            // Not there, or not the pinned file: download it.
        }
        const TemporaryFile temporary(destination.parent_path() / (".component-download-" + newUUIDString()));
        download(payload, temporary.path(), root, isCancelled, onProgress);
        throwIfCancelled(isCancelled);
        if (validateBeforePublishing) validateBeforePublishing();
        throwIfCancelled(isCancelled);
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
    checkBundleRequest(payloads, directoryName);
    return withLock<fs::path>(root, isCancelled, [&]() -> fs::path {
        const fs::path runtime = fs::path(standardized(root)) / "Runtime";
        directory(runtime, root);
        const fs::path bundle = runtime / directoryName;
        checked(bundle, root);

        std::exception_ptr installedFailure;
        std::error_code existsError;
        if (fs::exists(fs::symlink_status(bundle, existsError))) {
            try {
                for (const Payload& payload : payloads) verify(bundle / payload.name, payload, root);
                return bundle;
            } catch (const std::exception&) {
                installedFailure = std::current_exception();
            }
        }

        bool fromShippedCopy = false;
        if (bundledRoot) {
            checked(*bundledRoot, *bundledRoot);
            if (fs::exists(*bundledRoot)) {
                if (directoryName != "Controller-1") throw DeliveryError::invalidLocation();
                for (const Payload& payload : payloads) verify(*bundledRoot / payload.name, payload, *bundledRoot);
                fromShippedCopy = true;
            }
        }

        const fs::path staging = runtime / (".notifications-checkpoint-" + newUUIDString());
        directory(staging, root);
        bool exchanged = false;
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
            directory(target.parent_path(), root);
            try {
                if (fromShippedCopy) {
                    throwIfCancelled(isCancelled);
                    if (onProgress) onProgress("Preparing controller support\u2026");
                    throwIfCancelled(isCancelled);
                    fs::copy_file(*bundledRoot / payload.name, target, fs::copy_options::overwrite_existing);
                    verify(target, payload, root);
                } else {
                    download(payload, target, root, isCancelled, onProgress);
                }
            } catch (const CancellationError&) {
                throw CancellationError();
            } catch (...) {
                if (isCancelled && isCancelled()) throw CancellationError();
                if (installedFailure) std::rethrow_exception(installedFailure);
                throw;
            }
            fs::permissions(target, payload.executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
        }
        for (const Payload& payload : payloads) verify(staging / payload.name, payload, root);

        throwIfCancelled(isCancelled);
        if (validateBeforePublishing) validateBeforePublishing();
        throwIfCancelled(isCancelled);

        checked(bundle, root);
        checked(staging, root);
        try {
            if (fs::exists(fs::symlink_status(bundle))) {
                AtomicSwap::exchange(staging, bundle);
                exchanged = true;
            } else {
                AtomicSwap::renameExclusive(staging, bundle);
                exchanged = true; // nothing left at the staging path
            }
        } catch (const fs::filesystem_error&) {
            throw DeliveryError::publishFailed();
        }
        return bundle;
    });
}

} // namespace kw::LauncherComponentDelivery

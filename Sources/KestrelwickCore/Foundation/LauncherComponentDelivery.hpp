#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/Downloader.hpp"
#include "Foundation/Error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The component delivery client: fetches small SHA-256-pinned files ("payloads") from the
// product's component service and publishes them only after they verify, either as one file at
// a chosen destination (fetch) or as a whole bundle folder Runtime/<name> (prepareBundle). Every
// publishing step runs under one cross-process lock file in the caller's data root, confines its
// paths beneath that root and refuses symbolic links; a failure keeps what was published before.
// Everything here blocks the calling thread; never call it from the UI thread.
namespace kw::LauncherComponentDelivery {

// One file to deliver.
struct Payload {
    std::string path;       // remote path relative to the origin, such as "x/y/ntdll.so"
    std::string name;       // relative path inside the bundle folder (or the name shown in messages)
    int64_t byteCount = 0;  // exact size in bytes
    std::string sha256;     // 64 hexadecimal digits, compared lower-cased
    bool executable = false; // published 0755 when true, 0644 otherwise

    bool operator==(const Payload&) const = default;
};

class DeliveryError : public Error {
public:
    enum class Kind { invalidSize, invalidHash, http, invalidLocation, publishFailed, lockBusy, missingPin };

    // "The download of <name> was incomplete. Check your connection and retry."
    static DeliveryError invalidSize(const std::string& name);
    // "The download of <name> failed verification. Please retry."
    static DeliveryError invalidHash(const std::string& name);
    // "The component server returned HTTP <status>. Please try again later."
    static DeliveryError http(int status);
    // "The component download location is unsafe. Your installed files were left unchanged."
    static DeliveryError invalidLocation();
    // "The verified component could not be saved. Check available disk space and retry."
    static DeliveryError publishFailed();
    // Another process kept the delivery lock past the wait. Its own case, so that a busy lock is
    // never mistaken for the network being offline (which would let callers carry on with what
    // they already have as if the service were unavailable).
    static DeliveryError lockBusy();
    // A payload whose size and digest were never recorded in this build (both empty): nothing
    // could verify it, so it is not requested. Its own case, so that a build that lacks a pin is
    // never reported as an unsafe location.
    static DeliveryError missingPin(const std::string& name);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; } // invalidSize, invalidHash, missingPin
    int status() const { return status_; }            // http

private:
    DeliveryError(Kind kind, const std::string& description);
    Kind kind_;
    std::string name_;
    int status_ = 0;
};

// A transfer that failed below HTTP: the network stack's own failure, with a code that callers
// judge (some codes mean "the service is unavailable right now").
class TransferError : public Error {
public:
    enum class Code {
        timedOut,
        notConnectedToInternet,
        networkConnectionLost,
        cannotFindHost,
        dnsLookupFailed,
        cannotConnectToHost,
        resourceUnavailable,
        secureConnectionFailed,
        other,
    };

    TransferError(Code code, const std::string& detail);
    Code code() const { return code_; }

private:
    Code code_;
};

// The standard origin of delivered components: the product's update server + "/engine/components/".
// The host is deployment configuration; setOrigin replaces it (the composition root at start-up,
// and tests).
inline constexpr char shippedOrigin[] = "https://updates.halvorn.app/engine/components/";
std::string origin();
void setOrigin(std::string origin);

// The engine's bootstrap archive: the one payload allowed above the 128 MiB limit, recognised
// by all five fields. Its byte count and digest are pinned per release; this build's values are
// deployment configuration (byte count 0: no bootstrap archive is pinned, so nothing matches).
Payload bootstrapEngineArchive();
void setBootstrapEngineArchivePins(int64_t byteCount, std::string sha256);
bool isBootstrapEngineArchive(const Payload& payload);

// Throws missingPin when the payload's size and digest were never recorded (both empty).
void requirePinned(const Payload& payload);

inline constexpr int64_t maximumPayloadBytes = 134'217'728;
inline constexpr char lockFileName[] = ".component-delivery.lock";

// The delegate of one download: receives the response, the body chunks and the end of the
// transfer, and records the first (or the deciding) failure. Created with every field.
class ComponentTransfer {
public:
    using ProgressHandler = std::function<void(int64_t received)>;

    // Takes ownership of the open file at `path`; it is closed by didComplete (or on destruction).
    // Failures to write it are recorded as FileError naming `path`.
    ComponentTransfer(int fileDescriptor, std::filesystem::path path, int64_t expectedBytes, ProgressHandler onProgress);
    ComponentTransfer() = delete;
    ~ComponentTransfer();
    ComponentTransfer(const ComponentTransfer&) = delete;
    ComponentTransfer& operator=(const ComponentTransfer&) = delete;

    // Response headers are complete. False: the transfer must stop (an error was recorded).
    bool didReceiveResponse(long status, const std::string& scheme, int64_t expectedContentLength,
                            const std::string& responseURL);
    // A redirect was offered; it is never followed.
    void willPerformRedirection();
    // One chunk of the body. False: the transfer must stop.
    bool didReceiveData(const char* data, size_t size, const std::string& originalURL);
    // The transfer ended, with the network stack's failure when there was one.
    void didComplete(std::optional<std::exception_ptr> taskError);

    const std::exception_ptr& error() const { return error_; }
    int64_t received() const { return received_; }

private:
    void record(std::exception_ptr error) { error_ = std::move(error); }

    int file_;
    std::filesystem::path path_;
    int64_t expectedBytes_;
    ProgressHandler onProgress_;
    std::exception_ptr error_;
    int64_t received_ = 0;
    std::chrono::steady_clock::time_point lastProgress_{};
    bool reportedOnce_ = false;
};

struct Client {
    using ProgressHandler = std::function<void(const std::string& line)>;
    using Veto = std::function<void()>;

    // The transport of its downloads (trust anchors, connect time-out); each transfer works on a copy.
    DownloadTransport configuration = DownloadTransport::shared();
    // Base address of the payloads: scheme https, a host, no user, password, query or fragment.
    std::string origin = LauncherComponentDelivery::origin();
    // How long withLock waits for another holder of the lock before it gives up with lockBusy.
    double lockWaitSeconds = 310.0;

    // The confinement guard: throws DeliveryError::invalidLocation unless `url` is `base` or lies
    // beneath it after "." and ".." are removed, holds no NUL, and no existing entry from `url` up
    // to `base` (inclusive) is a symbolic link. Touches nothing.
    static void checked(const std::filesystem::path& url, const std::filesystem::path& base);

    // Runs `action` while holding the exclusive lock root/.component-delivery.lock (created 0600,
    // never through a link). A held lock is tried again every 0.1 s up to lockWaitSeconds; then
    // DeliveryError::lockBusy. Cancellation while waiting gives CancellationError. A thread that
    // already holds the lock of this root runs the action at once (flock would refuse it a
    // second time and it would wait on itself).
    template <typename Result>
    Result withLock(const std::filesystem::path& root, const CancellationCheck& isCancelled,
                    const std::function<Result()>& action) const {
        std::optional<Result> result;
        lockedRun(root, isCancelled, [&] { result.emplace(action()); });
        return std::move(*result);
    }
    void withLock(const std::filesystem::path& root, const CancellationCheck& isCancelled,
                  const std::function<void()>& action) const {
        lockedRun(root, isCancelled, action);
    }

    // Delivers one file to `destination` (beneath `root`) and returns it. A destination that
    // already has the payload's size and digest stays as it is (still under the lock). Otherwise
    // the file is downloaded beside it as ".component-download-<UUID>", verified, offered to
    // validateBeforePublishing, and renamed onto the destination. On failure the destination is
    // unchanged. Progress lines come from the transfer.
    std::filesystem::path fetch(const Payload& payload, const std::filesystem::path& destination,
                                const std::filesystem::path& root, const CancellationCheck& isCancelled = {},
                                const Veto& validateBeforePublishing = {},
                                const ProgressHandler& onProgress = {}) const;

    // Publishes root/Runtime/<directoryName> holding every payload, all verified, by one atomic
    // rename or exchange; a folder that already verifies is returned unchanged. `bundledRoot` is
    // a copy shipped with the application (only "Controller-1" may use one).
    std::filesystem::path prepareBundle(const std::filesystem::path& root, const std::vector<Payload>& payloads,
                                        const std::string& directoryName,
                                        const std::optional<std::filesystem::path>& bundledRoot,
                                        const CancellationCheck& isCancelled, const Veto& validateBeforePublishing,
                                        const ProgressHandler& onProgress) const;

    // The entry checks of a bundle request, made before any lock: an allowed folder name, a
    // non-empty list, distinct names, every name a safe relative path. Throws invalidLocation.
    static void checkBundleRequest(const std::vector<Payload>& payloads, const std::string& directoryName);

    // A non-empty relative name without "\\", ":", control characters, a leading "/" or an
    // empty, "." or ".." piece.
    static bool safeRelativePath(const std::string& name);

    bool operator==(const Client&) const = default;

private:
    void lockedRun(const std::filesystem::path& root, const CancellationCheck& isCancelled,
                   const std::function<void()>& action) const;
    void download(const Payload& payload, const std::filesystem::path& destination, const std::filesystem::path& root,
                  const CancellationCheck& isCancelled, const ProgressHandler& onProgress) const;
    static void directory(const std::filesystem::path& url, const std::filesystem::path& base);
    static void verify(const std::filesystem::path& file, const Payload& payload, const std::filesystem::path& root);
};

} // namespace kw::LauncherComponentDelivery

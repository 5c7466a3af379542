#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/DownloadError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// How downloads reach the network. Every transfer is https-only, redirects included, and
// gives up when it cannot connect or stops moving, so no download hangs forever.
struct DownloadTransport {
    // Trust anchors in PEM. None: the system's certificate store. Tests point this at the
    // local server's certificate; verification is never switched off.
    std::optional<std::filesystem::path> caFile;
    long connectTimeoutSeconds = 30;
    // A transfer slower than `lowSpeedLimitBytesPerSecond` for this many seconds fails.
    long lowSpeedTimeSeconds = 60;
    long lowSpeedLimitBytesPerSecond = 1024;
    long maxRedirects = 16;

    // The process-wide transport that downloads use unless given another (a copy; thread-safe).
    static DownloadTransport shared();
    // Replaces the process-wide transport; meant for start-up and tests.
    static void setShared(DownloadTransport transport);

    bool operator==(const DownloadTransport&) const = default;
};

// Byte-level control of one download, for callers that show a byte count and let the user
// stop. Both callbacks run on the calling thread, during the transfer, and must not throw.
struct DownloadControl {
    // Polled at least every 100 ms; true stops the transfer and the fetch throws
    // CancellationError.
    CancellationCheck isCancelled;
    // Bytes received so far and the announced total (-1 while none is announced).
    std::function<void(int64_t received, int64_t expected)> onBytes;
    // The underlying text of the network error when a redirect leads away from https; the
    // transport's own text when empty.
    std::string refusedRedirectText;
    // The most bytes the body may hold. A longer body (announced or arriving) stops the transfer
    // before anything past the bound is written, and the fetch throws DownloadError::network.
    std::optional<int64_t> maximumBytes;
};

// Bounds of a body fetched into memory, so that an endless or dripping answer can neither fill
// the memory nor hold the caller for long.
struct FetchDataLimits {
    // The most bytes the body may hold (a longer one is refused, announced or not); none: no bound.
    std::optional<size_t> maximumBytes;
    // The whole request's limit, from the start to the last byte; 0: none beyond the transport's
    // own connect and low-speed time-outs.
    long timeoutSeconds = 0;
};

// Blocking downloads with validation. Every call blocks the calling thread until the
// transfer ends; run them on background threads. Progress lines are reported on the
// calling thread.
namespace Downloader {

// Throws when the file is not acceptable. The validator of a download sees the file staged beside
// the destination; a DownloadError::invalidContent naming that file reaches the caller naming the
// destination instead.
using Validator = std::function<void(const std::filesystem::path& file)>;
using ProgressHandler = std::function<void(const std::string& line)>;

// Downloads `url` (https) to `destination` and returns `destination`.
// With `reuseExisting`, an existing destination that passes the validator (or any existing
// one without a validator) is used as it is. The new file is written beside the
// destination and renamed over it only after the length check and the validator passed,
// so a failure leaves the destination as it was (except a cached file that failed the
// validator, which is removed before downloading again) and leaves no temporary file.
// `refusedRedirectText` and `isCancelled` are as in DownloadControl: cancelled, the fetch throws
// CancellationError and the destination stays as it was.
// Throws DownloadError, the validator's error unchanged, or FileError for the local files.
std::filesystem::path fetch(const std::string& url, const std::filesystem::path& destination,
                            bool reuseExisting = false, const Validator& validator = {},
                            const ProgressHandler& onProgress = {},
                            const DownloadTransport& transport = DownloadTransport::shared(),
                            const std::string& refusedRedirectText = {}, const CancellationCheck& isCancelled = {});

// The same with byte progress and cancellation. Cancelled, it throws CancellationError and the
// destination stays as it was. A failed final rename throws FileError naming `destination`.
std::filesystem::path fetch(const std::string& url, const std::filesystem::path& destination,
                            const Validator& validator, const DownloadControl& control,
                            const DownloadTransport& transport = DownloadTransport::shared());

// One GET whose body is returned (possibly empty). Throws DownloadError.
std::string fetchData(const std::string& url, const DownloadTransport& transport = DownloadTransport::shared());
// The same within `limits`: past either bound the transfer ends at once and DownloadError::network
// says which bound it was; no part of the body is returned.
std::string fetchData(const std::string& url, const FetchDataLimits& limits,
                      const DownloadTransport& transport = DownloadTransport::shared());

// One request whose response the caller judges itself, through the same transport as fetch (https
// only, redirects included; trust anchors, connect and low-speed time-outs).
struct Request {
    std::string url;
    // Present: a POST of exactly these bytes (give the Content-Type in `headers`); absent: a GET.
    // A 307 or 308 redirect sends the body again, to an https address only; 301, 302 and 303
    // continue with a GET. A redirect to any other scheme ends the transfer before anything is
    // sent to it (StreamResult::refusedRedirect).
    std::optional<std::string> postBody;
    // False: a 3xx response is not followed but handed to onResponse like any other.
    bool followRedirects = true;
    std::vector<std::string> headers; // "Name: value"
    // The whole transfer's limit; 0: none beyond the transport's own time-outs.
    long totalTimeoutSeconds = 0;
    // Polled while the transfer runs (at least once a second); true ends it as cancelled.
    std::function<bool()> isCancelled;
};

struct Response {
    long status = 0;
    int64_t contentLength = -1; // -1: not announced
    std::string url;            // the address that answered
};

struct StreamHandlers {
    // The headers of the final response are in (redirects followed are not shown). False stops.
    std::function<bool(const Response&)> onResponse;
    // One chunk of the body. False stops.
    std::function<bool(const char* data, size_t size)> onData;
};

struct StreamResult {
    enum class Outcome {
        completed,
        stopped,   // a handler returned false
        cancelled, // isCancelled answered true
        timedOut,
        hostNotFound,
        proxyNotFound,
        cannotConnect,
        connectionLost, // includes a body cut short of its announced length
        secureConnectionFailed,
        failed,
    };
    Outcome outcome = Outcome::completed;
    std::string errorText; // the transport's own words; empty when completed
    Response response;
    // A redirect led away from https and was not followed (the outcome is then `failed`).
    bool refusedRedirect = false;
};

// Blocks until the transfer has ended; the handlers run on the calling thread. The network's
// failures are not thrown: the outcome says how it ended. A handler's exception ends the transfer
// and is rethrown.
StreamResult stream(const Request& request, const StreamHandlers& handlers,
                    const DownloadTransport& transport = DownloadTransport::shared());

// Removes the file; every failure is ignored.
void discardCache(const std::filesystem::path& file);

// Throw DownloadError::invalidContent when the file is not a Windows executable (MZ and
// PE headers) or not a Windows Installer package (compound-file signature), or is smaller
// than `minimumByteCount` bytes.
void validatePortableExecutable(const std::filesystem::path& file, int64_t minimumByteCount);
void validateWindowsInstaller(const std::filesystem::path& file, int64_t minimumByteCount);

Validator portableExecutableValidator(int64_t minimumByteCount);
Validator windowsInstallerValidator(int64_t minimumByteCount);

} // namespace Downloader

} // namespace kw

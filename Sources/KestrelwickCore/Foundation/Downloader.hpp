#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/DownloadError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
};

// Blocking downloads with validation. Every call blocks the calling thread until the
// transfer ends; run them on background threads. Progress lines are reported on the
// calling thread.
namespace Downloader {

// Throws when the file is not acceptable.
using Validator = std::function<void(const std::filesystem::path& file)>;
using ProgressHandler = std::function<void(const std::string& line)>;

// Downloads `url` (https) to `destination` and returns `destination`.
// With `reuseExisting`, an existing destination that passes the validator (or any existing
// one without a validator) is used as it is. The new file is written beside the
// destination and renamed over it only after the length check and the validator passed,
// so a failure leaves the destination as it was (except a cached file that failed the
// validator, which is removed before downloading again) and leaves no temporary file.
// Throws DownloadError, the validator's error unchanged, or FileError for the local files.
std::filesystem::path fetch(const std::string& url, const std::filesystem::path& destination,
                            bool reuseExisting = false, const Validator& validator = {},
                            const ProgressHandler& onProgress = {},
                            const DownloadTransport& transport = DownloadTransport::shared());

// The same with byte progress and cancellation. Cancelled, it throws CancellationError and the
// destination stays as it was. A failed final rename throws FileError naming `destination`.
std::filesystem::path fetch(const std::string& url, const std::filesystem::path& destination,
                            const Validator& validator, const DownloadControl& control,
                            const DownloadTransport& transport = DownloadTransport::shared());

// One GET whose body is returned (possibly empty). Throws DownloadError.
std::string fetchData(const std::string& url, const DownloadTransport& transport = DownloadTransport::shared());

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

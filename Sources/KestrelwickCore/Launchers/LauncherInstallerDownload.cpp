/*
 * Fetches a vendor's installer to an absolute .exe or .msi path and turns byte counts into
 * progress values and text. The source and destination are checked before any network use, then
 * Downloader gets a control block for cancellation, redirects and byte counts, plus a validator
 * that runs the format check and the caller's check in turn. The callbacks capture locals of fetch
 * by reference, so they must not be called once it has returned.
 */
#include "Launchers/LauncherInstallerDownload.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/ByteCountText.hpp"
#include "Foundation/FileError.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <algorithm>
#include <chrono>

namespace kw {

namespace fs = std::filesystem;

std::optional<double> LauncherDownloadProgress::fraction() const {
    if (!expectedBytes || *expectedBytes < 1) return std::nullopt;
    return std::clamp(static_cast<double>(receivedBytes) / static_cast<double>(*expectedBytes), 0.0, 1.0);
}

std::string LauncherDownloadProgress::description() const {
    if (!expectedBytes) return formattedByteCount(receivedBytes) + " downloaded";
    return formattedByteCount(receivedBytes) + " of " + formattedByteCount(*expectedBytes);
}

namespace LauncherInstallerDownload {

namespace {

constexpr const char* insecureSourceMessage = "The publisher must provide a secure Windows installer download.";
constexpr const char* notSavedMessage = "The downloaded installer could not be saved. Try again.";

std::string scheme(const std::string& url) {
    const auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : asciiLowercased(url.substr(0, colon));
}

} // namespace

fs::path fetch(const std::string& source, const fs::path& destination, const DownloadTransport& transport,
               const CancellationCheck& isCancelled, const ProgressHandler& onProgress,
               const Downloader::Validator& verify) {
    const std::string extension = asciiLowercased(destination.extension().string());
    if (scheme(source) != "https" || !destination.is_absolute() || !destination.has_filename() ||
        (extension != ".exe" && extension != ".msi")) {
        throw LauncherWorkspaceError::message(insecureSourceMessage);
    }
    if (isCancelled && isCancelled()) throw CancellationError();

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> lastReport;
    // Starts at -1 so that a first report of 0 bytes still counts as a change.
    int64_t lastReceived = -1;
    DownloadControl control;
    control.isCancelled = isCancelled;
    control.refusedRedirectText = insecureRedirectMessage;
    control.onBytes = [&](int64_t received, int64_t expected) {
        if (!onProgress || received == lastReceived) return;
        const auto now = Clock::now();
        // After a report at 0 ms, one at 100 ms is dropped and one at 160 ms passes. The final
        // byte count passes at any time, so a display can reach 100%.
        if (lastReport && now - *lastReport < std::chrono::milliseconds(150) && received != expected) return;
        lastReport = now;
        lastReceived = received;
        onProgress(LauncherDownloadProgress{received, expected > 0 ? std::optional<int64_t>(expected) : std::nullopt});
    };
    const Downloader::Validator format = extension == ".msi"
                                             ? Downloader::windowsInstallerValidator(minimumInstallerByteCount)
                                             : Downloader::portableExecutableValidator(minimumInstallerByteCount);
    const Downloader::Validator validator = [&](const fs::path& staged) {
        // The format check throws first, so the caller's check sees only files of the right type
        // and size.
        format(staged);
        if (verify) verify(staged);
    };

    if (onProgress) onProgress(LauncherDownloadProgress{});
    try {
        return Downloader::fetch(source, destination, validator, control, transport);
    } catch (const FileError& error) {
        // Only the final rename names the destination itself.
        if (error.path() == destination) throw LauncherWorkspaceError::message(notSavedMessage);
        throw;
    }
}

} // namespace LauncherInstallerDownload
} // namespace kw

#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/Downloader.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw {

// How far an installer download has come.
struct LauncherDownloadProgress {
    int64_t receivedBytes = 0;
    std::optional<int64_t> expectedBytes; // none while no length has been announced

    // received / expected, clamped to 0...1; none without an expected length of at least 1.
    std::optional<double> fraction() const;
    // "12.5 MB of 80.2 MB", or "12.5 MB downloaded" without an expected length.
    std::string description() const;

    bool operator==(const LauncherDownloadProgress&) const = default;
};

// A vendor's official Windows installer, fetched over https only (redirects included) into a
// given file. Blocking; call it from a background thread.
namespace LauncherInstallerDownload {

using ProgressHandler = std::function<void(const LauncherDownloadProgress&)>;

inline constexpr int64_t minimumInstallerByteCount = 262144;

// The underlying text of the network error when the publisher's server sends the download to
// anything but https.
inline constexpr char insecureRedirectMessage[] =
    "The publisher redirected to an insecure download. The installer was not opened.";

// Fetches `source` into `destination` (.exe or .msi) and returns `destination`. The response
// must have a 2xx status, match its announced length and be a Windows program (.exe) or Windows
// Installer package (.msi) of at least 262,144 bytes; only then does one rename put it in place,
// so a failed or cancelled fetch leaves the destination as it was and no staged file behind.
// `verify`, when given, is a further check of the staged file after the format check (the
// vendor's signature), so a file it refuses never takes the destination's name.
// `isCancelled` is polled on the calling thread at least every 100 ms; `onProgress` is called on
// the calling thread, at most every 0.15 s and for the last byte.
// Throws LauncherWorkspaceError (insecure source, unsaved file), CancellationError,
// DownloadError (a refused redirect is `network` with the workspace's sentence; a refused file
// names the destination), `verify`'s own error, or FileError.
std::filesystem::path fetch(const std::string& source, const std::filesystem::path& destination,
                            const DownloadTransport& transport, const CancellationCheck& isCancelled = {},
                            const ProgressHandler& onProgress = {}, const Downloader::Validator& verify = {});

} // namespace LauncherInstallerDownload
} // namespace kw

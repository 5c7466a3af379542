#pragma once

#include "Values/Bottle.hpp"
#include "Foundation/Downloader.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Failures of the public runtime installation. description() is the sentence shown to the user.
class RuntimeInstallerError : public Error {
public:
    // The underlying text of a download whose redirect led away from https.
    static constexpr const char* insecureRedirectText =
        "The release redirected to an insecure download. Nothing was installed.";
    enum class Kind {
        assetNotFound,
        extractionFailed,
        brewMissing,
        installFailedAfterSetup,
        // The release names a tag or file that is not one plain file name.
        unsafeReleaseName,
        // The release gives no SHA-256 digest for the archive.
        missingDigest,
        // The archive does not match the digest its release gives.
        digestMismatch,
        // The archive holds an entry that would land outside the runtime folder.
        unsafeArchiveEntry,
        // Homebrew's cask install exited with a non-zero status.
        brewFailed,
        // A bottle bound to the runtime being replaced runs Windows programs.
        runtimeInUse,
    };

    // "Could not find a downloadable asset for <text>."
    static RuntimeInstallerError assetNotFound(const std::string& text);
    // "Extraction of <asset> failed (tar exit <code>). The cached download was discarded — please retry. Output:\n<tail>"
    static RuntimeInstallerError extractionFailed(const std::string& asset, int32_t code, const std::string& tail);
    static RuntimeInstallerError brewMissing();
    static RuntimeInstallerError installFailedAfterSetup();
    // `field` is "tag" or "asset name".
    static RuntimeInstallerError unsafeReleaseName(const std::string& field, const std::string& value);
    static RuntimeInstallerError missingDigest(const std::string& asset);
    static RuntimeInstallerError digestMismatch(const std::string& asset);
    static RuntimeInstallerError unsafeArchiveEntry(const std::string& asset, const std::string& entry);
    static RuntimeInstallerError brewFailed(int32_t code, const std::string& tail);
    static RuntimeInstallerError runtimeInUse(const std::string& runtimeFolder, const std::string& bottleName);

    Kind kind() const { return kind_; }
    // assetNotFound: the text; unsafeReleaseName: the refused value; unsafeArchiveEntry: the entry.
    const std::string& text() const { return text_; }
    // extractionFailed, missingDigest, digestMismatch, unsafeArchiveEntry: the asset's name.
    const std::string& asset() const { return asset_; }
    // extractionFailed, brewFailed: the exit status and the end of the output.
    int32_t code() const { return code_; }
    const std::string& tail() const { return tail_; }
    // runtimeInUse: the busy bottle.
    const std::string& bottleName() const { return bottleName_; }

private:
    RuntimeInstallerError(Kind kind, const std::string& description);

    Kind kind_;
    std::string text_;
    std::string asset_;
    int32_t code_ = 0;
    std::string tail_;
    std::string bottleName_;
};

// Installs a Wine runtime from public sources at the user's request: the Game Porting Toolkit's
// Wine through Homebrew, or a channel's build from the latest release of the Wine build
// provider, unpacked into Runtime/<channel>-<tag>. Stateless; every operation blocks the calling
// thread and reports progress lines to `onLine` (none: nothing is reported).
class RuntimeInstaller {
public:
    using LineHandler = std::function<void(const std::string&)>;

    enum class Method { gptk, wineTarball };

    // "gptk", "wine-devel"
    static std::string toString(Method method);
    // Throws DecodingError for any other text.
    static Method parseMethod(std::string_view rawValue);
    // None for any other text.
    static std::optional<Method> method(std::string_view rawValue);

    // What the installer reaches outside the support folder. Defaults are the real ones.
    struct Services {
        // The provider's latest-release record.
        std::string releaseFeedURL = "https://api.github.com/repos/Quenby/macOS_Wine_builds/releases/latest";
        DownloadTransport transport = DownloadTransport::shared();
        // Homebrew's brew; none: the first executable of SystemInfo::brewCandidates().
        std::optional<std::filesystem::path> brewPath;
        std::filesystem::path tarTool = "/usr/bin/tar";
        std::filesystem::path xattrTool = "/usr/bin/xattr";
        // Whether any Windows program of the bottle runs (default: LauncherUninstallActivity::isActive).
        std::function<bool(const Bottle&)> isBottleActive;
        // Where the toolkit's Wine is looked for after the cask install (default: the Game Porting
        // Toolkit entries of WineRuntime::allCandidates()).
        std::function<std::vector<WineRuntime>()> toolkitCandidates;
    };

    // Installs by `method` ("wine-devel" for wineTarball) and returns the runtime it installed:
    // the first runtime WineRuntime::allCandidates() finds inside Runtime/wine-devel-<tag>, or the
    // toolkit's Wine. installFailedAfterSetup when that runtime is not usable afterwards.
    static WineRuntime install(Method method, const LineHandler& onLine = {});
    static WineRuntime install(Method method, const LineHandler& onLine, const Services& services);

    // brew tap quenby/wine, then brew install --cask quenby/wine/game-porting-toolkit (logged to
    // Logs/gptk-install-<time>.log). brewMissing without Homebrew; brewFailed when the cask
    // install exits with a non-zero status.
    static void installGPTKViaBrew(const LineHandler& onLine = {});
    static void installGPTKViaBrew(const LineHandler& onLine, const Services& services);

    // The latest release's first asset whose name contains `channel` and ends in ".tar.xz",
    // downloaded to Downloads/<asset name> and verified against the SHA-256 the release gives
    // for it, its entries checked, unpacked into Runtime/.extract-<UUID> (top folder dropped) and
    // published as Runtime/<channel>-<tag> by an atomic exchange with any earlier installation,
    // refused while a bottle bound to that installation runs. Returns the installed folder.
    static std::filesystem::path installWineTarball(const std::string& channel, const LineHandler& onLine = {});
    static std::filesystem::path installWineTarball(const std::string& channel, const LineHandler& onLine,
                                                    const Services& services);

    // True for one plain path component: not empty, not "." or "..", no "/", "\", NUL or
    // other control character.
    static bool isPlainFileName(std::string_view name);
};

KW_VOCABULARY_TRAITS(RuntimeInstaller::Method, "RuntimeInstaller.Method", "gptk", "wine-devel")

} // namespace kw

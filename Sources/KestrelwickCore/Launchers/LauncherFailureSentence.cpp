#include "Launchers/LauncherFailureSentence.hpp"

#include "Foundation/DownloadError.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"

namespace kw {

std::optional<std::string> launcherDownloadFailureSentence(const std::exception_ptr& failure,
                                                           LauncherDownloadStage stage) {
    if (!failure) return std::nullopt;
    const bool installation = stage == LauncherDownloadStage::installation;
    const std::string retry = installation ? "choose Retry installation" : "start the launcher again";
    const std::string kept = installation ? "; what the installation already did is kept."
                                          : "; the launcher and its games were left as they were.";
    const auto unreachable = [&](const std::string& what) {
        return what + " could not be downloaded, so check your network connection and " + retry + kept;
    };
    try {
        std::rethrow_exception(failure);
    } catch (const LauncherComponentDelivery::TransferError&) {
        return unreachable("A component the launcher\u2019s engine needs");
    } catch (const DownloadError& error) {
        const std::string name = DownloadError::lastPathComponent(error.url());
        switch (error.kind()) {
        case DownloadError::Kind::network:
            // A redirect away from https was refused in our own words.
            if (error.underlying() == LauncherInstallerDownload::insecureRedirectMessage) return std::nullopt;
            [[fallthrough]];
        case DownloadError::Kind::truncated:
        case DownloadError::Kind::noData: return unreachable(name);
        case DownloadError::Kind::badResponse:
            return "The server did not hand out " + name + " (HTTP " + std::to_string(error.status()) +
                   "), so check your network connection and " + retry + " in a while" + kept;
        case DownloadError::Kind::invalidContent: return std::nullopt;
        }
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace kw

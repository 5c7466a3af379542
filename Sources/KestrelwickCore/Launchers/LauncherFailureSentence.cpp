/*
 * Turns a captured download failure into a sentence for the person, worded for the stage it
 * interrupted. The exception is thrown again so that its type can choose the wording, and an empty
 * result means that no such sentence applies.
 */
#include "Launchers/LauncherFailureSentence.hpp"

#include "Foundation/DownloadFailureSentence.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"

namespace kw {

std::optional<std::string> launcherDownloadFailureSentence(const std::exception_ptr& failure,
                                                           LauncherDownloadStage stage) {
    // Rethrowing a null exception pointer is undefined, so it is turned away first.
    if (!failure) return std::nullopt;
    const bool installation = stage == LauncherDownloadStage::installation;
    const DownloadFailureWords words{installation ? "choose Retry installation" : "start the launcher again",
                                     installation ? "; what the installation already did is kept."
                                                  : "; the launcher and its games were left as they were."};
    try {
        std::rethrow_exception(failure);
    } catch (const LauncherComponentDelivery::TransferError&) {
        return "A component the launcher\u2019s engine needs could not be downloaded, so check your network "
               "connection and " +
               words.retry + words.kept;
    } catch (const DownloadError& error) {
        // A redirect away from https was refused in our own words.
        if (error.kind() == DownloadError::Kind::network &&
            error.underlying() == LauncherInstallerDownload::insecureRedirectMessage)
            return std::nullopt;
        // The stage's words go along, so both kinds of failure give the same advice.
        return downloadFailureSentence(error, words);
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace kw

/*
 * Declares an exception whose kind lets a caller branch on the failure, while the inherited
 * description is the text to show. The constructor is private, so new errors are made through the
 * named factories, which keeps each kind tied to its wording.
 */
#pragma once

#include "Foundation/Error.hpp"

#include <cstdint>
#include <string>

namespace kw {

// Failures of the application's own update (SlotAppUpdater, AppSlotInstall). description() is the
// sentence shown to the user; nothing was switched when one is thrown.
class AppUpdateError : public Error {
public:
    // A new failure needs an enumerator here and a factory that supplies its sentence.
    enum class Kind {
        installFolderNotWritable,
        notInstalledInSlots,
        feedUnavailable,
        invalidFeedSignature,
        feedSignatureExpired,
        invalidFeed,
        notNewer,
        invalidArchive,
        healthCheckFailed,
        transactionFailed,
        updateInProgress,
    };

    static AppUpdateError installFolderNotWritable(const std::string& folder);
    static AppUpdateError notInstalledInSlots(const std::string& folder);
    static AppUpdateError feedUnavailable(const std::string& detail);
    static AppUpdateError invalidFeedSignature();
    static AppUpdateError feedSignatureExpired();
    static AppUpdateError invalidFeed(const std::string& detail);
    static AppUpdateError notNewer(int64_t available, int64_t running);
    static AppUpdateError invalidArchive(const std::string& detail);
    static AppUpdateError healthCheckFailed(const std::string& detail);
    static AppUpdateError transactionFailed(const std::string& detail);
    static AppUpdateError updateInProgress();

    Kind kind() const { return kind_; }
    // Empty for the kinds whose factory takes no text, notNewer among them. The reference is valid
    // only as long as the error object.
    const std::string& detail() const { return detail_; }

private:
    AppUpdateError(Kind kind, const std::string& description, std::string detail);
    Kind kind_;
    std::string detail_;
};

} // namespace kw

/*
 * Builds the application update's errors, pairing each kind with a finished sentence for the user.
 * Where a failure has a variable part, such as a folder or a cause, that part goes into the
 * sentence and is also kept alone as the detail, so code can use it without taking the sentence
 * apart.
 */
#include "Updates/AppUpdateError.hpp"

namespace kw {

// The factories return braced lists, which works only while this constructor is not explicit.
AppUpdateError::AppUpdateError(Kind kind, const std::string& description, std::string detail)
    : Error(description), kind_(kind), detail_(std::move(detail)) {}

AppUpdateError AppUpdateError::installFolderNotWritable(const std::string& folder) {
    return {Kind::installFolderNotWritable,
            "Halvorn Duro cannot update itself because you cannot change the folder it is installed in (" + folder +
                "). Update it with the package manager that installed it.",
            folder};
}
AppUpdateError AppUpdateError::notInstalledInSlots(const std::string& folder) {
    return {Kind::notInstalledInSlots,
            "Halvorn Duro cannot update itself because it was not installed in an update folder (" + folder + ").",
            folder};
}
AppUpdateError AppUpdateError::feedUnavailable(const std::string& detail) {
    return {Kind::feedUnavailable, "The application update feed could not be downloaded: " + detail, detail};
}
AppUpdateError AppUpdateError::invalidFeedSignature() {
    return {Kind::invalidFeedSignature,
            "The application update feed is not signed with the application's key. Nothing was installed.", {}};
}
// The 20 days are written out in the text and match
// AppUpdateConfiguration::signedFeedFailureExpirationInterval (1,728,000 / 86,400), so a change to
// one needs a change to the other.
AppUpdateError AppUpdateError::feedSignatureExpired() {
    return {Kind::feedSignatureExpired,
            "The application update feed has failed its signature check for more than 20 days. Download Halvorn Duro "
            "again from its website to keep receiving updates.",
            {}};
}
AppUpdateError AppUpdateError::invalidFeed(const std::string& detail) {
    return {Kind::invalidFeed, "The application update feed is invalid: " + detail, detail};
}
// Both parameters have the same type, so swapped arguments would compile: the offered build comes
// first. notNewer(41, 42) says that build 41 is not newer than the running build 42.
AppUpdateError AppUpdateError::notNewer(int64_t available, int64_t running) {
    return {Kind::notNewer,
            "Application build " + std::to_string(available) + " is not newer than the running build " +
                std::to_string(running) + ".",
            {}};
}
AppUpdateError AppUpdateError::invalidArchive(const std::string& detail) {
    return {Kind::invalidArchive, "The downloaded application update is invalid: " + detail, detail};
}
// The sentence states that the new version was not installed, so this belongs only before the
// switch of `current`.
AppUpdateError AppUpdateError::healthCheckFailed(const std::string& detail) {
    return {Kind::healthCheckFailed,
            "The new version of Halvorn Duro failed its self-check and was not installed: " + detail, detail};
}
AppUpdateError AppUpdateError::transactionFailed(const std::string& detail) {
    return {Kind::transactionFailed, "The application update could not be completed: " + detail, detail};
}
AppUpdateError AppUpdateError::updateInProgress() {
    return {Kind::updateInProgress, "Another application update is already in progress.", {}};
}

} // namespace kw

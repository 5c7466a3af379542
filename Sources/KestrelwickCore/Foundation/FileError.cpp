#include "Foundation/FileError.hpp"

#include <cstring>

namespace kw {

namespace {

// Reasons come both from the system ("Permission denied") and from callers that write whole
// sentences ("The Trash folder is not a real folder."); the error's sentence ends exactly once.
std::string endingOnce(std::string reason) {
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\n' || reason.back() == '.'))
        reason.pop_back();
    if (!reason.empty() && (reason.back() == '!' || reason.back() == '?')) return reason;
    return reason + ".";
}

} // namespace

FileError::FileError(const std::filesystem::path& path, const std::string& reason, const std::string& action)
    : Error("Could not " + action + " " + path.string() + ": " + endingOnce(reason)), path_(path) {}

FileError FileError::fromErrno(const std::filesystem::path& path, int errorNumber, const std::string& action) {
    return FileError(path, std::strerror(errorNumber), action);
}

FileError FileError::between(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::string& reason, const std::string& action) {
    return FileError(Sentence{}, from,
                     "Could not " + action + " " + from.string() + " to " + to.string() + ": " + endingOnce(reason));
}

FileError::FileError(Sentence, const std::filesystem::path& path, const std::string& sentence)
    : Error(sentence), path_(path) {}

} // namespace kw

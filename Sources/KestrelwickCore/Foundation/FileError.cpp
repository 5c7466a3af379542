#include "Foundation/FileError.hpp"

#include "Foundation/TextTrimming.hpp"

#include <cstring>

namespace kw {

// Reasons come both from the system ("Permission denied") and from callers that write whole
// sentences ("The Trash folder is not a real folder."); the error's sentence ends exactly once.
FileError::FileError(const std::filesystem::path& path, const std::string& reason, const std::string& action)
    : Error("Could not " + action + " " + path.string() + ": " + endingSentenceOnce(reason)), path_(path) {}

FileError FileError::fromErrno(const std::filesystem::path& path, int errorNumber, const std::string& action) {
    return FileError(path, std::strerror(errorNumber), action);
}

FileError FileError::between(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::string& reason, const std::string& action) {
    return FileError(Sentence{}, from,
                     "Could not " + action + " " + from.string() + " to " + to.string() + ": " + endingSentenceOnce(reason));
}

FileError::FileError(Sentence, const std::filesystem::path& path, const std::string& sentence)
    : Error(sentence), path_(path) {}

} // namespace kw

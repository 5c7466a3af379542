#include "Foundation/FileError.hpp"

#include <cstring>

namespace kw {

FileError::FileError(const std::filesystem::path& path, const std::string& reason, const std::string& action)
    : Error("Could not " + action + " " + path.string() + ": " + reason + "."), path_(path) {}

FileError FileError::fromErrno(const std::filesystem::path& path, int errorNumber, const std::string& action) {
    return FileError(path, std::strerror(errorNumber), action);
}

FileError FileError::between(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::string& reason, const std::string& action) {
    return FileError(Sentence{}, from,
                     "Could not " + action + " " + from.string() + " to " + to.string() + ": " + reason + ".");
}

FileError::FileError(Sentence, const std::filesystem::path& path, const std::string& sentence)
    : Error(sentence), path_(path) {}

} // namespace kw

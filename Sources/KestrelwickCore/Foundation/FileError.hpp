#pragma once

#include "Foundation/Error.hpp"

#include <filesystem>
#include <string>

namespace kw {

// A file or folder operation that failed; the text names the path, the action and the system's
// reason. Raised by the atomic writer, the file lock, the file system wrappers (FileSystem.hpp)
// and the ground file and path helpers.
class FileError : public Error {
public:
    // `action` is the verb of the sentence: "Could not <action> <path>: <reason>."
    FileError(const std::filesystem::path& path, const std::string& reason, const std::string& action = "write");
    // The reason is the system's text for `errorNumber` (an errno value).
    static FileError fromErrno(const std::filesystem::path& path, int errorNumber, const std::string& action);
    // For an action on two paths: "Could not <action> <from> to <to>: <reason>."; path() is `from`.
    static FileError between(const std::filesystem::path& from, const std::filesystem::path& to,
                             const std::string& reason, const std::string& action);

    const std::filesystem::path& path() const { return path_; }

private:
    struct Sentence {};
    FileError(Sentence, const std::filesystem::path& path, const std::string& sentence);

    std::filesystem::path path_;
};

} // namespace kw

#include "Engine/EngineFileHelpers.hpp"

#include "Foundation/AtomicFile.hpp"

#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::enginefiles {

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

void move(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) throw FileError(to, error.message(), "move " + from.string() + " to");
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string describe(const std::exception& error) {
    if (const auto* fileError = dynamic_cast<const fs::filesystem_error*>(&error)) {
        // "filesystem error: cannot rename: No such file or directory [a] [b]" reads poorly; say
        // what failed and why.
        return fileError->code().message() + " (" + fileError->path1().string() +
               (fileError->path2().empty() ? std::string() : " -> " + fileError->path2().string()) + ")";
    }
    return error.what();
}

} // namespace kw::enginefiles

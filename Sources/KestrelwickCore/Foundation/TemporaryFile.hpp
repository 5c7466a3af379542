#pragma once

#include <filesystem>
#include <system_error>

namespace kw {

// A scratch file that is removed again however its scope ends. Creates nothing itself: the owner
// writes the file at path(); a file that was never written is simply not there to remove.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace kw

#pragma once

#include <filesystem>

namespace kw {

// A file opened for reading only, closed when the guard ends (a failed close is ignored: nothing
// was written). Opening never waits, even when the path names a FIFO without a writer.
// Failures are kw::FileError naming the path, the action and the system's reason.
class ReadOnlyFile {
public:
    // Throws FileError("open").
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Throws FileError for `action` with the reason errno holds now.
    [[noreturn]] void throwSystemError(const char* action) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace kw

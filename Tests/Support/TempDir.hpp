#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kw::test {

// A fresh folder under the test state folder, removed with everything in it when the
// guard goes away. Paths are canonical (no symbolic links), so tests can compare them.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kw");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// A TempDir under /tmp, for what needs a short path whatever the tree's own is (a local socket's
// path has 108 bytes at most).
class ShortTempDir : public TempDir {
public:
    explicit ShortTempDir(const std::string& prefix = "kw");
};

// Makes the TempDirs made from now on under `base` (a power-loss test's file system), or under
// the test state folder again with nothing. Not thread-safe: set it before the test makes any.
void setTempDirBase(std::optional<std::filesystem::path> base);

// Reads a whole file, or "" when it is missing.
std::string slurp(const std::filesystem::path& file);

} // namespace kw::test

#pragma once

#include "Support/TempDir.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kw::test {

// A tiny tmpfs of its own, for what a full disk does to a write (a real "No space left on device",
// not an injected one): fill() takes every free block, release() gives them back. Mounting needs
// root; where the system refuses, unavailable() says why, for the test to skip with. Unmounted
// when the guard goes away.
class FullFileSystem {
public:
    FullFileSystem();
    ~FullFileSystem();
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    const std::optional<std::string>& unavailable() const { return unavailable_; }

    // Writes a filler file until the file system has no block left.
    void fill();
    void release();

private:
    TempDir folder_{"full-fs"};
    std::optional<std::string> unavailable_;
    bool mounted_ = false;
};

} // namespace kw::test

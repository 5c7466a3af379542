#pragma once

#include "Support/TempDir.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kw::test {

// A fresh support root for one test: makes a TempDir, points KWPaths::rootOverride at it and
// puts the previous override back (and removes the folder) when the guard goes away.
class TempSupportRoot {
public:
    explicit TempSupportRoot(const std::string& prefix = "support");
    ~TempSupportRoot();
    TempSupportRoot(const TempSupportRoot&) = delete;
    TempSupportRoot& operator=(const TempSupportRoot&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return dir_ / rel; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::optional<std::filesystem::path> previous_;
};

} // namespace kw::test

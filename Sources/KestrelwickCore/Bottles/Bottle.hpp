#pragma once

#include <filesystem>
#include <string>

namespace kw {

// One Wine prefix. A plain value: nothing here touches the disk except `exists()`.
struct Bottle {
    std::string name;
    std::filesystem::path prefix; // the folder holding drive_c and dosdevices

    std::filesystem::path driveC() const { return prefix / "drive_c"; }
    std::filesystem::path metadataURL() const { return prefix / "kestrelwick.json"; }

    // An initialised prefix has both drive_c and system.reg (links followed).
    bool exists() const {
        std::error_code ec;
        return std::filesystem::exists(driveC(), ec) && std::filesystem::exists(prefix / "system.reg", ec);
    }

    bool operator==(const Bottle&) const = default;
};

} // namespace kw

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

    // Present from just before Wine makes the prefix until its binding is written: a folder that
    // still has it is an interrupted creation, not a bottle.
    std::filesystem::path creationMarkerURL() const { return prefix / ".kestrelwick-creating"; }

    // Our own state inside the prefix, where neither Wine nor a launcher writes.
    std::filesystem::path stateFolder() const { return prefix / ".halvorn"; }
    // The graphics activation's journal, baseline and receipts, and the executable routes.
    std::filesystem::path graphicsFolder() const { return stateFolder() / "graphics"; }

    // Wine has made the prefix: drive_c and system.reg are there (links followed), whether or not
    // its creation has been finished.
    bool hasWineFiles() const {
        std::error_code ec;
        return std::filesystem::exists(driveC(), ec) && std::filesystem::exists(prefix / "system.reg", ec);
    }

    // An initialised prefix has Wine's files and no creation marker.
    bool exists() const {
        std::error_code ec;
        return hasWineFiles() && !std::filesystem::exists(std::filesystem::symlink_status(creationMarkerURL(), ec));
    }

    bool operator==(const Bottle&) const = default;
};

} // namespace kw

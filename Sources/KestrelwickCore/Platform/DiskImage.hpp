#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Opening a disk image read-only for copying files out of it. On macOS the image is attached
// without browsing at a random mount point under /tmp; elsewhere its contents are unpacked into a
// fresh "kw-image-" folder in the temporary folder ($TMPDIR, else /tmp) that stands in for the
// mount point. Blocking; any thread.
namespace kw::platform::DiskImage {

// The mount point, or none when the image cannot be opened (not an image, damaged, the tool
// missing or past its time-out).
std::optional<std::filesystem::path> attach(const std::filesystem::path& image);

// Closes what attach opened; every failure is ignored.
void detach(const std::filesystem::path& mountPoint);

// The mount point named in the property-list output of an attach: the first non-empty
// <string> on the line after a "<key>mount-point</key>" line. Pure; none when there is none.
std::optional<std::filesystem::path> mountPointFromAttachOutput(const std::string& output);

} // namespace kw::platform::DiskImage

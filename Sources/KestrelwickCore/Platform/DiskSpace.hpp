#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kw::platform {

// Bytes free for the user on the volume holding `path`; none when the file system cannot be asked.
std::optional<uint64_t> freeDiskSpaceBytes(const std::filesystem::path& path);

} // namespace kw::platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw::platform {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    bool operator==(const OperatingSystemVersion&) const = default;
};

// The running system's version. Linux: the kernel release (uname), e.g. "6.1.0-13-amd64" -> 6.1.0.
// {0, 0, 0} when it cannot be read.
OperatingSystemVersion operatingSystemVersion();

// Reads up to three leading dot-separated numbers ("14", "14.2", "6.1.0-13-amd64"); missing
// parts are 0. None when the text does not begin with a number.
std::optional<OperatingSystemVersion> parseOperatingSystemVersion(std::string_view text);

} // namespace kw::platform

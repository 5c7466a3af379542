/*
 * Parses the release text that uname reports and falls back to all zeros.
 */
#include "Platform/OperatingSystemVersion.hpp"

#include <sys/utsname.h>

namespace kw::platform {

OperatingSystemVersion operatingSystemVersion() {
    utsname name{};
    if (::uname(&name) != 0) return {};
    return parseOperatingSystemVersion(name.release).value_or(OperatingSystemVersion{});
}

} // namespace kw::platform

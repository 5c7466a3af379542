/*
 * Satisfies the shared declaration with an empty body, so callers need no platform check.
 */
#include "Platform/Quarantine.hpp"

namespace kw::platform {

void removeQuarantine(const std::filesystem::path&) {}

} // namespace kw::platform

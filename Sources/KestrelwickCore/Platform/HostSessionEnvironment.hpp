#pragma once

#include <span>

namespace kw::platform {

// The names of the application's own environment that a program it starts inside a bottle
// inherits, in order: the user, the shell's basics and the locale, and what the desktop session
// defines for reaching its windows, sound and message bus. Nothing else of the host environment
// is passed on. Pure; the list is fixed per platform.
std::span<const char* const> hostSessionEnvironmentNames();

} // namespace kw::platform

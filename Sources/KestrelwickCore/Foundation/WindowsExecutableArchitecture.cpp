/*
 * Looks an id up in the vocabulary table and, when nothing matches, throws an error that keeps the
 * rejected id, where parse would throw DecodingError.
 */
#include "Foundation/WindowsExecutableArchitecture.hpp"

namespace kw {

WindowsExecutableArchitectureError::WindowsExecutableArchitectureError(std::string id)
    : Error("Unknown Windows executable architecture: " + id), id_(std::move(id)) {}

WindowsExecutableArchitecture parseWindowsExecutableArchitecture(std::string_view id) {
    if (const auto architecture = tryParse<WindowsExecutableArchitecture>(id)) return *architecture;
    throw WindowsExecutableArchitectureError(std::string(id));
}

} // namespace kw

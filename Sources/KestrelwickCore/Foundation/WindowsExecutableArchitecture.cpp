#include "Foundation/WindowsExecutableArchitecture.hpp"

namespace kw {

std::string toString(WindowsExecutableArchitecture architecture) {
    switch (architecture) {
    case WindowsExecutableArchitecture::x86: return "x86";
    case WindowsExecutableArchitecture::x86_64: return "x86_64";
    case WindowsExecutableArchitecture::arm64: return "arm64";
    }
    return "x86";
}

WindowsExecutableArchitectureError::WindowsExecutableArchitectureError(std::string id)
    : Error("Unknown Windows executable architecture: " + id), id_(std::move(id)) {}

WindowsExecutableArchitecture parseWindowsExecutableArchitecture(std::string_view id) {
    for (auto architecture : allWindowsExecutableArchitectures)
        if (toString(architecture) == id) return architecture;
    throw WindowsExecutableArchitectureError(std::string(id));
}

} // namespace kw

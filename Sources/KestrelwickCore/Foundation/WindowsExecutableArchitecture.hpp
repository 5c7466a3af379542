#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"

#include <array>
#include <string>
#include <string_view>

namespace kw {

// The machine a Windows executable is built for, as its COFF header names it.
enum class WindowsExecutableArchitecture { x86, x86_64, arm64 };

// Every case, in declaration order.
inline constexpr std::array<WindowsExecutableArchitecture, 3> allWindowsExecutableArchitectures{
    WindowsExecutableArchitecture::x86, WindowsExecutableArchitecture::x86_64, WindowsExecutableArchitecture::arm64};

KW_VOCABULARY_TRAITS(WindowsExecutableArchitecture, "WindowsExecutableArchitecture", "x86", "x86_64", "arm64")

// An id that is not exactly one of the strings above (case-sensitive).
class WindowsExecutableArchitectureError : public Error {
public:
    explicit WindowsExecutableArchitectureError(std::string id);
    const std::string& id() const { return id_; }

private:
    std::string id_;
};

// The exact, case-sensitive id; anything else throws WindowsExecutableArchitectureError.
WindowsExecutableArchitecture parseWindowsExecutableArchitecture(std::string_view id);

} // namespace kw

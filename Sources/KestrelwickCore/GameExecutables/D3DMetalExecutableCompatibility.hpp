#pragma once

#include "Values/Bottle.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The checks made before an executable is handed to the user's own D3DMetal. Both only read.
namespace D3DMetalExecutableCompatibility {

// Looked up as "wine/x86_64-windows/<module>" below the imported toolkit's library folder.
inline constexpr std::array<std::string_view, 4> requiredModules{"d3d10.dll", "d3d11.dll", "d3d12.dll", "dxgi.dll"};

// The imported toolkit provides the 64-bit x86 Windows graphics modules (by their machine) and
// every executable runs as a 64-bit x86 process (a .NET "AnyCPU" program does). Throws UserD3DMetalRoute::RouteError, LauncherWorkspaceError,
// WindowsExecutableHeader::Failure or kw::FileError. Blocking: hashes the toolkit's files.
void validate(const std::vector<std::filesystem::path>& executables);
void validate(const std::filesystem::path& executable);

// The sentence refusing an executable that does not run as a 64-bit x86 process, none for one
// that does; for a 32-bit program on a computer that runs no 32-bit code, the kernel's sentence
// (WineThirtyTwoBit::computerRefusal). Reads only its PE header; throws
// WindowsExecutableHeader::Failure or kw::FileError.
std::optional<std::string> architectureRefusal(const std::filesystem::path& executable);

// A drive_c-relative Windows path the user chose, turned into the file it names inside the
// bottle; refused (LauncherWorkspaceError) when it is not a plain relative ".exe" path or
// leaves drive_c, also through symbolic links. Does not test that the file exists.
std::filesystem::path checkedExecutable(const std::string& path, const Bottle& bottle);

} // namespace D3DMetalExecutableCompatibility

} // namespace kw

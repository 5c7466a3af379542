#pragma once

#include "Values/LaunchVocabulary.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kw {

// Whether a graphics stack can serve a game's executable of the architecture its process runs as
// (WindowsExecutableHeader::processArchitecture), asked before anything runs. A 64-bit program
// runs on every stack; a 32-bit one runs in the
// engine's 32-bit half (Wine's old WoW64: a 32-bit Unix process), where a stack serves it only with
// modules of that half. Apple D3DMetal provides 64-bit graphics only; DXMT's 32-bit Windows modules
// need a 32-bit Unix library of its own there. The other stacks are Windows modules alone (DXVK,
// VKD3D-Proton) or the engine's own (WineD3D) and serve both. Where this computer runs no 32-bit
// code at all, a 32-bit program is refused by that sentence instead: no renderer helps it.
namespace GraphicsStackArchitecture {

// The sentence that refuses `executable` on `stack`, naming the program and what the stack lacks;
// none when the stack serves it. Reads the PE header and, for DXMT, the pinned component table.
// Throws WindowsExecutableHeader::Failure or kw::FileError for a file that is not a Windows
// program or cannot be read. Blocking (a few bytes, and once per process the kernel's answer);
// any thread.
std::optional<std::string> refusal(GraphicsStack stack, const std::filesystem::path& executable);

} // namespace GraphicsStackArchitecture

} // namespace kw

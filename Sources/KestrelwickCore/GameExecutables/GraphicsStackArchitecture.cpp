/*
 * Decides whether a graphics stack can serve an executable, returning a sentence for the user, or
 * none when it is accepted. Only the D3DMetal and DXMT cases read the executable's header and can
 * throw for a missing or malformed file; the other stacks accept without opening it.
 */
#include "GameExecutables/GraphicsStackArchitecture.hpp"

#include "Foundation/WindowsExecutableHeader.hpp"
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

#include <algorithm>

namespace kw::GraphicsStackArchitecture {

namespace fs = std::filesystem;

namespace {

// DXMT's 32-bit winemetal.dll calls into a Unix library; in the engine's 32-bit half that must be
// a 32-bit one, which only a DXMT build that lists an i386-unix folder carries.
bool dxmtHasThirtyTwoBitUnixSide() {
    const auto& files = GraphicsComponentStore::manifest(GraphicsComponentID::dxmt).requiredFiles;
    return std::any_of(files.begin(), files.end(),
                       [](const std::string& path) { return path.find("/i386-unix/") != std::string::npos; });
}

} // namespace

std::optional<std::string> refusal(GraphicsStack stack, const fs::path& executable) {
    switch (stack) {
    case GraphicsStack::d3dMetalUser:
        return D3DMetalExecutableCompatibility::architectureRefusal(executable);
    case GraphicsStack::dxmt:
        // An IL-only .NET image that does not require 32 bits has an x86 machine field but counts
        // as x86_64 here, so it is accepted.
        if (WindowsExecutableHeader::processArchitecture(executable) != WindowsExecutableArchitecture::x86)
            return std::nullopt;
        if (auto refusal = WineThirtyTwoBit::computerRefusal(executable.filename().string())) return refusal;
        // Reached only when computerRefusal gave no sentence. The answer comes from the paths the
        // DXMT manifest lists, not from a look at the installed files.
        if (dxmtHasThirtyTwoBitUnixSide()) return std::nullopt;
        return executable.filename().string() + " is a 32-bit program, and " + graphicsStackDisplayName(stack) +
               " has no 32-bit Unix library (i386-unix/winemetal.so) for the engine's 32-bit half. Choose another "
               "renderer; the saved choice has not been changed.";
    case GraphicsStack::softwareCEF:
    case GraphicsStack::dxvk:
    case GraphicsStack::dxvkMacOS:
    case GraphicsStack::vkd3d:
    case GraphicsStack::wineD3D:
    case GraphicsStack::moltenVK:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kw::GraphicsStackArchitecture

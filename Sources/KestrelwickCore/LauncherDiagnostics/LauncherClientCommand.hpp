#pragma once

#include "LauncherDiagnostics/PublisherClientRules.hpp"
#include "Launchers/CustomCommandSpec.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kw {

struct Bottle;
struct LauncherEntry;

// The command that starts a launcher environment's client, with the kind's own fixes folded in.
// Pure: writes nothing and cannot fail.
namespace LauncherClientCommand {

// Epic's own client (EpicGamesLauncher.exe, any letter case) gets Epic's arguments, the install
// URI last, mscoree builtin and DXMT; every other client gets the entry's arguments (after
// Steam's two browser flags) and graphics, as the publisher rules rewrite them.
CustomCommandSpec make(const LauncherEntry& entry, const Bottle& bottle, const std::filesystem::path& executable,
                       const std::optional<std::string>& installURI,
                       const PublisherClientRules& rules = *standardPublisherClientRules());

} // namespace LauncherClientCommand

} // namespace kw

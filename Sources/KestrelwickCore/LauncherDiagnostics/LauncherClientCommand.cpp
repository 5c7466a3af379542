/*
 * Assembles the start command of a launcher's client from its entry, its bottle and the publisher
 * rules. Both branches fill the same arguments, environment and stack, which end in one
 * CustomCommandSpec.
 */
#include "LauncherDiagnostics/LauncherClientCommand.hpp"

#include "Foundation/AsciiText.hpp"
#include "LauncherDiagnostics/PublisherClientRules.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Values/Bottle.hpp"

namespace kw {

CustomCommandSpec LauncherClientCommand::make(const LauncherEntry& entry, const Bottle& bottle,
                                              const std::filesystem::path& executable,
                                              const std::optional<std::string>& installURI,
                                              const PublisherClientRules& rules) {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    GraphicsStack stack = entry.graphics;
    // Kind and file name must both match: an Epic entry whose executable is setup.exe takes the
    // general branch, where installURI is not used.
    if (entry.kind == LauncherKind::epic &&
        asciiLowercased(executable.filename().string()) == "epicgameslauncher.exe") {
        arguments = rules.epicClientArguments();
        if (installURI) arguments.push_back(*installURI);
        environment = {{"WINEDLLOVERRIDES", "mscoree=b"}};
        stack = GraphicsStack::dxmt;
    } else {
        std::vector<std::string> base;
        if (entry.kind == LauncherKind::steam) base = {"-cef-disable-gpu", "-cef-disable-sandbox"};
        base.insert(base.end(), entry.arguments.begin(), entry.arguments.end());
        // The rules get the joined list, Steam's flags first, and their answer replaces it whole,
        // so nothing from base survives unless they return it.
        arguments = rules.clientArguments(entry.kind, executable, base);
        environment = rules.clientEnvironment(entry.kind, executable);
    }
    return CustomCommandSpec(bottle.name, executable, std::move(arguments), std::move(environment), stack,
                             MoltenVKSelection::automatic(), true);
}

} // namespace kw

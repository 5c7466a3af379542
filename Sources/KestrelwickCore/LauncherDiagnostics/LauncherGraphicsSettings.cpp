/*
 * Decides which graphics stacks a launcher client may use and explains in words why one is
 * unavailable. A snapshot runs the same checks for each visible stack and turns a thrown failure
 * into that option's reason, so a picker can show the list even when the bottle, engine or
 * executable is broken. Validating a saved choice builds such a snapshot and throws the reason it
 * finds. Apple's route has an extra step: the executables routed to it are collected from the
 * bottle and tested together, both for the snapshot and for the separate publisher check. No state
 * is kept between calls apart from the constant stack list.
 */
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Steam/EngineSwitcher.hpp"

#include <algorithm>

namespace kw::LauncherGraphicsSettings {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

// The reason a failed check gives an option. A component missing behind the backend check is
// named the same way as one the session plan misses.
std::string reason(const std::exception& error) {
    // The missing-component case is tested before the general error cast, so its instruction to
    // install is used even if the error would match both.
    if (const auto* plan = dynamic_cast<const GraphicsStackSessionPlanError*>(&error);
        plan && plan->kind() == GraphicsStackSessionPlanError::Kind::componentNotInstalled)
        return "Install " + plan->values().at(0) + " in Graphics settings, then check again.";
    if (const auto* kwError = dynamic_cast<const Error*>(&error)) return kwError->description();
    return error.what();
}

// The error_code overload returns false instead of throwing, so a path that cannot be inspected
// counts as missing.
bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Returns the first problem found, or none when the stack is usable. The checks run from cheap to
// costly: the list of selectable stacks, the file's presence, Apple's executable test, the
// engine's backend, then the session plan for this executable.
std::optional<std::string> optionReason(GraphicsStack stack, const WineRuntime& runtime, const fs::path& executable) {
    const auto& selectable = selectableStacks();
    if (std::find(selectable.begin(), selectable.end(), stack) == selectable.end())
        return "This legacy route is available only to curated compatibility rules.";
    if (!fileExists(executable)) return "The launcher's executable is missing. Repair the installation first.";
    try {
        if (stack == GraphicsStack::d3dMetalUser) D3DMetalExecutableCompatibility::validate({executable});
    } catch (const std::exception& error) {
        return reason(error);
    }
    // The backend check resolves the stack's plan itself and wraps its failure; the plan's own
    // failure is kept so that a missing component reads as one.
    std::optional<GraphicsStackSessionPlanError> planFailure;
    try {
        EngineSwitcher::validateBackendAvailable(
            toString(stack), "This launcher", runtime, [&](GraphicsStack planned, const WineRuntime&) {
                try {
                    return GraphicsStackSessionPlan::resolve(planned, MoltenVKSelection::automatic(), {})
                        .trustedLibraryPaths;
                } catch (const GraphicsStackSessionPlanError& error) {
                    planFailure = error;
                    throw;
                }
            });
    } catch (const std::exception& error) {
        // Set only when the callback itself failed; other backend failures keep their own text.
        if (planFailure) return reason(*planFailure);
        return reason(error);
    }
    // The callback above resolved the plan with no executable names. This second resolve passes
    // the client's file name, so a problem tied to that name shows up here.
    try {
        (void)GraphicsStackSessionPlan::resolve(stack, MoltenVKSelection::automatic(),
                                                {executable.filename().string()});
    } catch (const std::exception& error) {
        return reason(error);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> Snapshot::reason(GraphicsStack stack) const {
    for (const auto& option : options)
        if (option.stack == stack) return option.unavailableReason;
    return std::nullopt;
}

// An unlisted stack gives false here but no reason from `reason`, so a missing reason alone does
// not prove that a stack can be used.
bool Snapshot::canSelect(GraphicsStack stack) const {
    for (const auto& option : options)
        if (option.stack == stack) return option.isSelectable();
    return false;
}

const std::vector<GraphicsStack>& visibleStacks() {
    // Of the stacks that `detail` describes, softwareCEF is the one left out here, which keeps it
    // out of every snapshot.
    static const std::vector<GraphicsStack> stacks = {GraphicsStack::wineD3D, GraphicsStack::dxmt,
                                                      GraphicsStack::d3dMetalUser, GraphicsStack::dxvk,
                                                      GraphicsStack::vkd3d, GraphicsStack::moltenVK,
                                                      GraphicsStack::dxvkMacOS};
    return stacks;
}

const std::vector<GraphicsStack>& selectableStacks() { return gameSelectableGraphicsStacks(); }

std::string name(GraphicsStack stack) {
    // The picker says where Apple's route comes from; the other names are the session plan's.
    if (stack == GraphicsStack::d3dMetalUser) return "Apple D3DMetal (GPTK)";
    return graphicsStackDisplayName(stack);
}

std::string detail(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::softwareCEF: return "Internal browser compatibility route";
    case GraphicsStack::dxmt: return "Direct3D 10/11 to Metal";
    case GraphicsStack::d3dMetalUser: return "Direct3D 11/12 using your imported Apple toolkit";
    case GraphicsStack::dxvk: return "Direct3D 9\u201311 through Vulkan";
    case GraphicsStack::dxvkMacOS: return "Legacy curated launcher/helper route";
    case GraphicsStack::vkd3d: return "Direct3D 12 through Vulkan";
    case GraphicsStack::wineD3D: return "Direct3D and OpenGL through Wine";
    case GraphicsStack::moltenVK: return "Vulkan to Metal; does not translate Direct3D";
    }
    return toString(stack);
}

// For Epic and Battle.net the record's own graphics field is ignored: an Epic record that holds
// dxvk still yields dxmt.
GraphicsStack automaticStack(const LauncherEntry& entry) {
    if (entry.kind == LauncherKind::epic) return GraphicsStack::dxmt;
    if (entry.kind == LauncherKind::battlenet) return GraphicsStack::wineD3D;
    return entry.graphics;
}

// A saved choice wins without being checked here; `validateSelection` is where it is tested.
GraphicsStack effectiveStack(const LauncherEntry& entry) {
    return entry.clientGraphicsOverride.value_or(automaticStack(entry));
}

// Serves problems that hit all stacks alike, such as a bottle that cannot be read or an executable
// not yet chosen.
Snapshot unavailable(GraphicsStack automatic, const std::string& reason) {
    Snapshot out{automatic, {}, std::nullopt};
    for (const auto stack : visibleStacks()) out.options.push_back({stack, reason});
    return out;
}

Snapshot snapshot(GraphicsStack automatic, const WineRuntime& runtime, const fs::path& executable) {
    Snapshot out{automatic, {}, runtime.wineBinary.string()};
    for (const auto stack : visibleStacks()) out.options.push_back({stack, optionReason(stack, runtime, executable)});
    return out;
}

// Works in stages, each relying on the one before: bottle and bound engine, chosen executable, its
// path, then the options for each stack. A failure in an early stage returns at once with one
// reason for all stacks.
Snapshot snapshot(const LauncherEntry& entry, const LauncherWorkspace& workspace) {
    const GraphicsStack automatic = automaticStack(entry);
    Bottle bottle;
    WineRuntime runtime;
    try {
        bottle = workspace.bottle(entry);
        runtime = workspace.boundRuntime(bottle);
    } catch (const std::exception& error) {
        return unavailable(automatic, reason(error));
    }
    if (!entry.executable) return unavailable(automatic, "Choose the launcher's executable first.");
    fs::path executable;
    try {
        executable = workspace.executableURL(*entry.executable, entry);
    } catch (const std::exception& error) {
        return unavailable(automatic, reason(error));
    }
    Snapshot out = snapshot(automatic, runtime, executable);
    // The options so far looked at the chosen executable alone, while Battle.net routes two files
    // to Apple's stack. The full set is tested only if the option is still selectable, so an
    // earlier reason is not overwritten.
    if (out.canSelect(GraphicsStack::d3dMetalUser)) {
        try {
            D3DMetalExecutableCompatibility::validate(d3dMetalPublisherExecutables(entry, bottle));
        } catch (const std::exception& error) {
            // Only Apple's option is closed; the other stacks keep their results.
            for (auto& option : out.options)
                if (option.stack == GraphicsStack::d3dMetalUser) option.unavailableReason = reason(error);
        }
    }
    return out;
}

void validateSelection(const LauncherEntry& entry, const LauncherWorkspace& workspace) {
    // A record without a choice is accepted before the bottle or engine is looked at.
    if (!entry.clientGraphicsOverride) return;
    const GraphicsStack choice = *entry.clientGraphicsOverride;
    // Tested ahead of the snapshot, so a reserved route is refused with its own message and
    // without touching the disk.
    const auto& selectable = selectableStacks();
    if (std::find(selectable.begin(), selectable.end(), choice) == selectable.end())
        refuse("This graphics route is reserved for internal compatibility rules.");
    const Snapshot options = snapshot(entry, workspace);
    if (options.canSelect(choice)) return;
    // The fallback text covers a choice that the snapshot does not list, for which `canSelect` is
    // false and `reason` is empty.
    refuse(options.reason(choice).value_or("The selected launcher graphics route is unavailable."));
}

std::vector<fs::path> d3dMetalPublisherExecutables(const LauncherEntry& entry, const Bottle& bottle) {
    if (!entry.executable) refuse("Choose the launcher's executable before selecting Apple graphics.");
    const fs::path executable = D3DMetalExecutableCompatibility::checkedExecutable(*entry.executable, bottle);
    if (entry.kind != LauncherKind::battlenet) return {executable};

    // Either of the two names may be the chosen one, in any letter case, but both files must be
    // found below.
    const std::string chosen = asciiLowercased(executable.filename().string());
    if (chosen != "battle.net.exe" && chosen != "battle.net launcher.exe")
        refuse("Choose Battle.net's installed launcher executable before selecting Apple graphics.");
    const fs::path folder = executable.parent_path();
    const std::string driveC = standardized(bottle.driveC());
    // The listing is normally based on drive C. An executable lying directly in drive C would make
    // folder and base the same, so the base then moves to the prefix. A folder such as Battle.net
    // inside drive C keeps drive C as its base.
    const fs::path base = standardized(folder) == driveC ? fs::path(standardized(bottle.prefix)) : fs::path(driveC);
    const auto listed = LibraryMetadataReader::files(folder, base);

    std::vector<fs::path> out;
    // The result lists the launcher first and the client second, whichever of them the record
    // names.
    for (const std::string wanted : {"battle.net launcher.exe", "battle.net.exe"}) {
        std::vector<fs::path> matches;
        for (const auto& file : listed) {
            std::error_code ec;
            // The link itself is examined, not its target, so a symbolic link with the right name
            // is not counted; a file whose status cannot be read is skipped too.
            if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
            if (asciiLowercased(file.filename().string()) == wanted) matches.push_back(file);
        }
        // Exactly one match is required. None means an incomplete installation; two, such as
        // Battle.net.exe beside battle.net.exe on a case-sensitive volume, would leave it open
        // which one runs.
        if (matches.size() != 1)
            refuse("The architecture of Battle.net's " + wanted +
                   " could not be verified in the selected installation. Choose another renderer or repair the "
                   "launcher.");
        out.push_back(LauncherWorkspace::checked(matches.front(), bottle.driveC()));
    }
    return out;
}

void validateD3DMetalPublisher(const LauncherEntry& entry, const Bottle& bottle) {
    // Entries whose effective stack is another one pass without their executable being looked at.
    if (effectiveStack(entry) != GraphicsStack::d3dMetalUser) return;
    D3DMetalExecutableCompatibility::validate(d3dMetalPublisherExecutables(entry, bottle));
}

} // namespace kw::LauncherGraphicsSettings

/*
 * Merges the graphics needs of a launcher and its game into one plan for a shared prefix. The
 * roles are reduced to a set of distinct stacks, conflicts that one prefix cannot hold are
 * rejected, and each remaining stack is resolved as a plan of its own. The game's plan is then the
 * base, over which loader settings are merged and a common identity is hashed.
 */
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include "Foundation/SHA256.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"

#include <algorithm>
#include <set>

namespace kw {

namespace {

using PlanError = GraphicsStackSessionPlanError;

bool isMoltenVKStack(GraphicsStack stack) {
    return stack == GraphicsStack::dxvk || stack == GraphicsStack::dxvkMacOS || stack == GraphicsStack::vkd3d ||
           stack == GraphicsStack::moltenVK;
}

bool isNativeFamily(GraphicsStack stack) {
    return stack == GraphicsStack::dxvk || stack == GraphicsStack::dxvkMacOS || stack == GraphicsStack::vkd3d;
}

// When there is no separator, rfind gives npos and npos + 1 wraps to 0, so a bare name comes back
// whole; "C:\Games\a.exe" gives "a.exe".
std::string basename(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.substr(path.rfind('/') + 1);
}

} // namespace

GraphicsStackSessionPlan GraphicsStackSessionPlan::composite(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                             const std::vector<std::string>& routeExecutables,
                                                             const std::vector<LaunchRolePlan>& roles) {
    // 1. One MoltenVK for every role that loads it.
    std::vector<MoltenVKSelection> choices;
    for (const auto& role : roles)
        if (isMoltenVKStack(role.graphicsStack) &&
            std::find(choices.begin(), choices.end(), role.moltenVK) == choices.end())
            choices.push_back(role.moltenVK);
    if (choices.size() > 1)
        throw PlanError::incompatibleRenderer(
            "Choose the same MoltenVK version for this launcher and game, or start the game separately.");
    // A role's choice wins over the argument, which counts only when no role uses a MoltenVK
    // stack.
    const MoltenVKSelection memberMoltenVK = choices.empty() ? moltenVK : choices.front();

    // 2-4. The member stacks, ordered by id text, and the one native family the prefix can hold.
    std::set<GraphicsStack> stacks = {stack};
    for (const auto& role : roles) stacks.insert(role.graphicsStack);
    stacks.erase(GraphicsStack::softwareCEF);
    std::set<GraphicsStack> native;
    for (GraphicsStack member : stacks)
        if (isNativeFamily(member)) native.insert(member);
    // The one mixed pair let through is vkd3d with dxvkMacOS, because activating vkd3d also hands
    // over the dxvkMacOS payload; dxvk with vkd3d throws.
    if (native.size() >= 2 && native != std::set<GraphicsStack>{GraphicsStack::vkd3d, GraphicsStack::dxvkMacOS})
        throw PlanError::incompatibleRenderer("This launcher and game need different prefix DLL families. Choose DXMT, "
                                          "Apple D3DMetal, or the same native family for both.");
    std::optional<GraphicsStack> prefixStack;
    if (native.count(GraphicsStack::vkd3d))
        prefixStack = GraphicsStack::vkd3d;
    else if (!native.empty())
        prefixStack = *native.begin();
    std::vector<GraphicsStack> ordered(stacks.begin(), stacks.end());
    // The identity below hashes the members in this order, so sorting by text keeps it independent
    // of the enum's numeric order.
    std::sort(ordered.begin(), ordered.end(), [](GraphicsStack a, GraphicsStack b) { return toString(a) < toString(b); });

    // 5. One single plan per member.
    std::vector<GraphicsStackSessionPlan> members;
    for (GraphicsStack member : ordered) {
        std::vector<std::string> executables;
        for (const auto& role : roles)
            if (role.graphicsStack == member && role.executable) executables.push_back(basename(*role.executable));
        // Only the game's stack falls back to the caller's executables; another member without
        // named executables is resolved with an empty list.
        if (executables.empty() && member == stack) executables = routeExecutables;
        members.push_back(resolve(member, memberMoltenVK, executables, {}));
    }

    // 6-7. The game's member carries the plan.
    const auto game = std::find_if(members.begin(), members.end(),
                                   [&](const GraphicsStackSessionPlan& member) { return member.stack == stack; });
    // Also reached when the game's own stack is softwareCEF, since that was erased from the set
    // above.
    if (game == members.end()) throw PlanError::invalidStack(toString(stack));
    // A lone member is returned untouched, with no compositePlans, so preparation treats it as a
    // plain single plan.
    if (members.size() == 1) return *game;

    // 8-9. Merged loader settings and an identity over every member.
    GraphicsStackSessionPlan out = *game;
    out.trustedEnvironment.clear();
    out.trustedLibraryPaths.clear();
    std::string lines;
    for (const auto& member : members) {
        for (const auto& [key, value] : member.trustedEnvironment) {
            // emplace keeps the first value, so members may repeat a variable with the same value,
            // but a differing one throws.
            auto [existing, added] = out.trustedEnvironment.emplace(key, value);
            if (!added && existing->second != value)
                throw PlanError::incompatibleRenderer("Conflicting graphics loader setting: " + key);
        }
        for (const auto& folder : member.trustedLibraryPaths)
            if (std::find(out.trustedLibraryPaths.begin(), out.trustedLibraryPaths.end(), folder) ==
                out.trustedLibraryPaths.end())
                out.trustedLibraryPaths.push_back(folder);
        // Each member adds one "stack:identity" line, so a change in any member's identity changes
        // the combined hash.
        lines += (lines.empty() ? "" : "\n") + toString(member.stack) + ":" + member.sessionIdentity.value_or("baseline");
    }
    out.moltenVK = memberMoltenVK;
    out.sessionIdentity = sha256::hex(lines);
    // The requiredDLLOverrides and componentReceipts of the result remain the game's alone; those
    // of the other members are reachable only through this list.
    out.compositePlans = std::move(members);
    out.prefixStack = prefixStack;
    return out;
}

GraphicsExecutableRoutingPlan GraphicsExecutableRouter::derive(const LaunchPlan& plan,
                                                               const GraphicsStackSessionPlan& sessionPlan) {
    return derive(plan, sessionPlan.stack, std::nullopt);
}

} // namespace kw

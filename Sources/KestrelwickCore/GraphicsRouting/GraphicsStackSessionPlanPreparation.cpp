/*
 * Compares a bottle with a resolved plan, brings it into that state, and builds the matching
 * launch environment. Checking and preparing both begin by confirming that the recorded components
 * are unchanged, then branch on composite or single plans. A composite plan hands its native
 * family to the member named by prefixStack, which runs the same method again as a single plan.
 * All bottle changes go through the activator.
 */
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include "Foundation/UnicodeText.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <algorithm>

namespace kw {

namespace {

using PlanError = GraphicsStackSessionPlanError;

// Sorts stacks by the bottle state they need: an activated DLL family, the baseline plus DXMT's
// resident part, or the baseline alone.
enum class Group { native, dxmt, baseline };

Group groupOf(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::dxvk:
    case GraphicsStack::dxvkMacOS:
    case GraphicsStack::vkd3d: return Group::native;
    case GraphicsStack::dxmt: return Group::dxmt;
    default: return Group::baseline;
    }
}

// Every recorded receipt is still the installed one, field for field, and the D3DMetal route
// still resolves to the same files.
bool isCurrent(const GraphicsStackSessionPlan& plan) {
    for (const auto& [id, recorded] : plan.componentReceipts) {
        const GraphicsComponentStatus status = GraphicsComponentStore::status(id);
        if (!status.isInstalled() || !(*status.receipt() == recorded)) return false;
    }
    return !plan.userD3DMetalRoute || plan.userD3DMetalRoute->isCurrent();
}

// The pointer refers into the plan's own compositePlans, so it is valid only while that plan lives
// unchanged; null means no such member.
const GraphicsStackSessionPlan* firstMember(const GraphicsStackSessionPlan& plan, GraphicsStack stack) {
    for (const auto& member : plan.compositePlans)
        if (member.stack == stack) return &member;
    return nullptr;
}

// A failed query counts as not resident, so isPrepared answers false and prepare goes on to the
// ensure step instead of stopping.
bool resident(GraphicsStackActivatorPort& activator, const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) {
    try {
        return activator.dxmtWinemetalResident(bottle, dxmt);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool GraphicsStackSessionPlan::isPrepared(const Bottle& bottle, GraphicsStackActivatorPort& activator) const {
    try {
        if (!isCurrent(*this)) return false;
        if (!compositePlans.empty()) {
            for (const auto& member : compositePlans)
                if (!isCurrent(member)) return false;
            // With a native family the member checks its activation; without one the prefix must
            // be at its baseline.
            if (prefixStack) {
                const auto* member = firstMember(*this, *prefixStack);
                if (!member || !member->isPrepared(bottle, activator)) return false;
            } else if (!activator.isBaselineRestored(bottle)) {
                return false;
            }
            const auto* dxmtMember = firstMember(*this, GraphicsStack::dxmt);
            if (dxmtMember && dxmtMember->dxmt) return resident(activator, bottle, *dxmtMember->dxmt);
            return true;
        }
        switch (groupOf(stack)) {
        case Group::baseline: return activator.isBaselineRestored(bottle);
        case Group::dxmt: return activator.isBaselineRestored(bottle) && dxmt && resident(activator, bottle, *dxmt);
        case Group::native: {
            const auto activation = activator.receipt(bottle);
            if (!activation || activation->stack != stack || activation->requiredDLLOverrides != requiredDLLOverrides)
                return false;
            // Only versions are compared here because isCurrent has already matched the full
            // receipts against the store; a file from a component the plan did not record fails
            // the check.
            return std::all_of(activation->files.begin(), activation->files.end(), [&](const auto& file) {
                auto recorded = componentReceipts.find(file.componentID);
                return recorded != componentReceipts.end() && recorded->second.version == file.componentVersion;
            });
        }
        }
    } catch (const std::exception&) {
    }
    // Reached after any standard exception above, which is how a failing store or activator turns
    // into "not prepared".
    return false;
}

std::optional<GraphicsStackActivationReceipt>
GraphicsStackSessionPlan::prepare(const Bottle& bottle, const GraphicsStackActivator::IdleCheck& isBottleIdle,
                                  const GraphicsStackActivator::BindingCheck& guard,
                                  GraphicsStackActivatorPort& activator) const {
    if (!isCurrent(*this))
        throw PlanError::componentInvalid(graphicsStackDisplayName(stack),
                                      "one of its verified component receipts changed before activation");
    // Asks first, so a bottle already at its baseline is not restored again.
    const auto restoreIfNeeded = [&] {
        if (!activator.isBaselineRestored(bottle)) activator.restoreBaseline(bottle, isBottleIdle, guard);
    };

    if (!compositePlans.empty()) {
        for (const auto& member : compositePlans)
            if (!isCurrent(member)) throw PlanError::componentInvalid("Graphics", "A component changed before preparation.");
        const auto* dxmtMember = firstMember(*this, GraphicsStack::dxmt);
        // DXMT goes before the native family: restoring the baseline after activation would undo
        // it. With DXMT and dxvk members, the order is restore, ensure DXMT, activate dxvk. If
        // DXMT is already resident, the restore is skipped too.
        if (dxmtMember && dxmtMember->dxmt && !resident(activator, bottle, *dxmtMember->dxmt)) {
            restoreIfNeeded();
            activator.ensureDXMTWinemetalResident(bottle, *dxmtMember->dxmt, isBottleIdle, guard);
        }
        if (prefixStack)
            if (const auto* member = firstMember(*this, *prefixStack))
                return member->prepare(bottle, isBottleIdle, guard, activator);
        restoreIfNeeded();
        return std::nullopt;
    }

    switch (stack) {
    case GraphicsStack::dxmt:
        if (!dxmt) throw PlanError::componentInvalid("DXMT", "its verified component payload is unavailable");
        restoreIfNeeded();
        // The baseline comes first here as well, since isPrepared accepts a DXMT plan only when
        // both conditions hold.
        activator.ensureDXMTWinemetalResident(bottle, *dxmt, isBottleIdle, guard);
        return std::nullopt;
    case GraphicsStack::dxvk:
        return activator.activate(stack, bottle, std::nullopt, dxvk, std::nullopt, std::nullopt, isBottleIdle, guard);
    case GraphicsStack::dxvkMacOS:
        return activator.activate(stack, bottle, std::nullopt, std::nullopt, dxvkMacOS, std::nullopt, isBottleIdle, guard);
    case GraphicsStack::vkd3d:
        // The payload slots run DXMT, dxvk, dxvkMacOS, vkd3dProton; vkd3d passes on whichever DXVK
        // payloads the plan holds next to its own.
        return activator.activate(stack, bottle, std::nullopt, dxvk, dxvkMacOS, vkd3dProton, isBottleIdle, guard);
    default:
        restoreIfNeeded();
        return std::nullopt;
    }
}

std::map<std::string, std::string> GraphicsStackSessionPlan::applying(std::map<std::string, std::string> environment) const {
    if (requiredDLLOverrides.empty()) return environment;
    std::vector<std::string> modules;
    // Names are lowercased on both sides, so an existing "D3D11=n" is recognised as the plan's
    // d3d11.
    for (const auto& [module, mode] : requiredDLLOverrides) modules.push_back(unicode::lowercased(module));

    std::vector<std::string> pieces;
    const std::string value = environment.count("WINEDLLOVERRIDES") ? environment["WINEDLLOVERRIDES"] : "";
    std::string::size_type start = 0;
    // The bound includes the end position so that the last piece is handled; start then becomes
    // size + 1 and the loop stops, even for an empty value.
    while (start <= value.size()) {
        auto end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        std::string piece = value.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const auto equals = piece.find('=');
        // An entry is dropped only if its name is one the plan sets; pieces without "=" are kept
        // as they are.
        if (equals != std::string::npos &&
            std::find(modules.begin(), modules.end(), unicode::lowercased(piece.substr(0, equals))) != modules.end())
            continue;
        pieces.push_back(std::move(piece));
    }
    // The plan's entries go last: with d3d11 in the plan, "d3d11=b;;foo=n" becomes "foo=n;"
    // followed by the encoded overrides.
    pieces.push_back(GraphicsStackActivationReceipt::encodeDLLOverrides(requiredDLLOverrides));
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? ";" : "") + pieces[i];
    environment["WINEDLLOVERRIDES"] = joined;
    return environment;
}

} // namespace kw

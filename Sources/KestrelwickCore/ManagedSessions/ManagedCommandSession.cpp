/*
 * Turns a managed command into the session it needs and decides whether a stored receipt still
 * describes the running one. The constructor refuses plans that cannot be carried out, then
 * settles the synchronisation mode and hashes everything that shapes the session into a
 * fingerprint. Receipts travel as JSON through an encoder and a strict decoder. The lookup of the
 * active receipt turns every failure into "none".
 */
#include "ManagedSessions/ManagedCommandSession.hpp"

#include "Compatibility/CompatibilityDependencyVerifier.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "ManagedSessions/CustomCommandRunner.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Wine/WineSynchronization.hpp"

namespace kw {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(const std::string& text) { throw LauncherWorkspaceError::message(text); }

} // namespace

ManagedCommandSession::ManagedCommandSession(const CustomCommandSpec& spec, const GraphicsStackSessionPlan& graphicsPlan,
                                             const WineRuntime& runtime, const Bottle& bottle) {
    if (!spec.managedLaunchPlan) refuse("The game settings plan is missing.");
    plan = *spec.managedLaunchPlan;
    // Blockers come before the synchronisation probe and the hashing, so a plan that cannot run is
    // refused with its own explanation first.
    if (auto blocker = plan.executionBlocker(runtime)) refuse(*blocker);
    if (auto blocker = CompatibilityDependencyVerifier::launchBlocker(plan.dependencies, bottle)) refuse(*blocker);
    // One role that needs a service or a readiness step is enough to refuse the whole plan,
    // because this path starts no services.
    for (const auto& role : plan.roles)
        if (!role.requiredServices.empty() || role.prelaunchReadiness)
            refuse("This game's service startup rule requires a supported publisher integration.");
    if (plan.effectiveScheme.keyboardInputMode == KeyboardInputMode::usPhysical)
        refuse("Automatic keyboard layout switching is not available for this launcher yet. Use the system keyboard "
               "layout for this game.");
    // The mode the runtime can deliver is stored, not the one the plan asked for, and it is this
    // effective mode that enters the fingerprint.
    synchronization = WineSynchronization::effectiveMode(plan.sessionSyncMode(), WineRuntimeCapabilityProbe::inspect(runtime));
    windowsVersions = windowsVersionRoutes(plan);

    json encodedPlan = plan; // nlohmann's object keeps its keys sorted: equal plans give equal bytes
    const std::string planDigest = sha256::hex(encodedPlan.dump());
    // Fixed words take the place of absent parts, so the text keeps its three fields: a plan with
    // neither a graphics identity nor a routing plan gives its digest followed by
    // ":baseline:direct".
    const std::string graphicsIdentity = planDigest + ":" + graphicsPlan.sessionIdentity.value_or("baseline") + ":" +
                                         (spec.executableRoutingPlan ? spec.executableRoutingPlan->fingerprint : "direct");
    fingerprint = EngineSwitcher::sessionEnvironmentFingerprint(CustomCommandRunner::launchEnvironment(spec, graphicsPlan),
                                                                graphicsIdentity, toString(synchronization));
}

// Keys and value types must stay in step with decode(), which rejects a receipt that lacks a
// required key.
std::string ManagedCommandSession::Receipt::encoded() const {
    json out = json::object();
    out["fingerprint"] = fingerprint;
    out["identity"] = identity;
    out["runtime"] = runtime;
    out["synchronization"] = synchronization;
    out["graphicsStack"] = graphicsStack;
    out["moltenVK"] = moltenVK;
    if (graphicsRoles) out["graphicsRoles"] = *graphicsRoles;
    out["routeExecutables"] = routeExecutables;
    if (executableRoutingPlan) out["executableRoutingPlan"] = *executableRoutingPlan;
    return out.dump();
}

// Only the graphics roles and the routing plan may be absent. Errors are thrown to the caller;
// activeReceipt() is the place that absorbs them.
ManagedCommandSession::Receipt ManagedCommandSession::Receipt::decode(std::string_view text) {
    using namespace jsoncoding;
    const json document = parseDocument(text);
    expectObject(document, "");
    Receipt receipt;
    receipt.fingerprint = requiredString(document, "fingerprint");
    receipt.identity = requiredRecord<LauncherUninstallActivity::SessionIdentity>(document, "identity");
    receipt.runtime = requiredString(document, "runtime");
    receipt.synchronization = requiredId<SyncMode>(document, "synchronization");
    receipt.graphicsStack = requiredId<GraphicsStack>(document, "graphicsStack");
    receipt.moltenVK = requiredRecord<MoltenVKSelection>(document, "moltenVK");
    if (const auto* roles = optionalValue(document, "graphicsRoles"))
        receipt.graphicsRoles = asRecordList<LaunchRolePlan>(*roles, "graphicsRoles");
    receipt.routeExecutables = asStringList(requiredValue(document, "routeExecutables"), "routeExecutables");
    receipt.executableRoutingPlan = optionalRecord<GraphicsExecutableRoutingPlan>(document, "executableRoutingPlan");
    return receipt;
}

std::optional<ManagedCommandSession::Receipt>
ManagedCommandSession::activeReceipt(const Bottle& bottle, const WineRuntime& runtime,
                                     const std::optional<LauncherUninstallActivity::SessionIdentity>& identity) {
    // Without a running session there is nothing a receipt could describe, so the file is not even
    // read.
    if (!identity) return std::nullopt;
    try {
        // The path is checked against the prefix and the read is bounded by the size limit, both
        // before any parsing.
        const auto path = LauncherWorkspace::checked(receiptURL(bottle), bottle.prefix);
        const auto data = LibraryMetadataReader::data(path, receiptLimitBytes, bottle.prefix);
        if (!data) return std::nullopt;
        auto receipt = Receipt::decode(*data);
        // A receipt outlives the session it was written for. After the wineserver restarts, the
        // identity differs and the old file no longer counts.
        if (receipt.identity != *identity) return std::nullopt;
        if (receipt.runtime != resolvedOrStandardized(runtime.wineBinary)) return std::nullopt;
        // The path can stay the same while the runtime behind it is replaced, so its capabilities
        // are probed again.
        if (!WineSynchronization::canResolve(receipt.synchronization, WineRuntimeCapabilityProbe::inspect(runtime)))
            return std::nullopt;
        return receipt;
    } catch (...) {
        // A damaged, oversized or unreadable receipt is treated like a missing one, which keeps
        // the promise not to throw.
        return std::nullopt;
    }
}

} // namespace kw

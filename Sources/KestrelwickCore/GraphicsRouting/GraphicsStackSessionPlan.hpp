#pragma once

#include "Compatibility/LaunchRolePlan.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/Error.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "GraphicsRouting/GraphicsActivationPort.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Failures of session plan resolution and preparation; description() is the user's sentence.
class GraphicsStackSessionPlanError : public Error {
public:
    enum class Kind { componentNotInstalled, componentInvalid, versionUnavailable, invalidStack, incompatibleRenderer };

    // "<stack> needs <component>. Install it in this game's Graphics settings, then try again."
    static GraphicsStackSessionPlanError componentNotInstalled(const std::string& component, const std::string& stack);
    // "<component> is installed but failed verification: <detail> Use Repair in this game's Graphics settings."
    static GraphicsStackSessionPlanError componentInvalid(const std::string& component, const std::string& detail);
    // "This profile requests <component> <requested>, but the verified installed version is <installed>."
    static GraphicsStackSessionPlanError versionUnavailable(const std::string& component, const std::string& requested,
                                                            const std::string& installed);
    // "The graphics session plan cannot prepare the unknown stack <text>."
    static GraphicsStackSessionPlanError invalidStack(const std::string& text);
    // The text itself.
    static GraphicsStackSessionPlanError incompatibleRenderer(const std::string& text);

    Kind kind() const { return kind_; }
    const std::vector<std::string>& values() const { return values_; }
    bool operator==(const GraphicsStackSessionPlanError& other) const {
        return kind_ == other.kind_ && values_ == other.values_;
    }

private:
    GraphicsStackSessionPlanError(Kind kind, std::vector<std::string> values, const std::string& description);
    Kind kind_;
    std::vector<std::string> values_;
};

// The verified graphics plan of one launch: components, loader folders and variables, DLL
// overrides and a session identity that changes whenever a verified input changes.
struct GraphicsStackSessionPlan {
    GraphicsStack stack = GraphicsStack::wineD3D;
    MoltenVKSelection moltenVK;
    std::optional<std::string> sessionIdentity;
    std::map<std::string, DLLOverrideMode> requiredDLLOverrides;
    std::vector<std::filesystem::path> trustedLibraryPaths;
    std::map<std::string, std::string> trustedEnvironment;
    std::optional<VerifiedGraphicsComponentPayload> dxmt;
    std::optional<VerifiedGraphicsComponentPayload> dxvk;
    std::optional<VerifiedGraphicsComponentPayload> dxvkMacOS;
    std::optional<VerifiedGraphicsComponentPayload> vkd3dProton;
    std::optional<UserD3DMetalRoute> userD3DMetalRoute;
    std::vector<GraphicsStackSessionPlan> compositePlans;
    std::optional<GraphicsStack> prefixStack;
    std::map<GraphicsComponentID, GraphicsComponentReceipt> componentReceipts;

    // Field by field; payloads compare by receipt and folder.
    bool operator==(const GraphicsStackSessionPlan& other) const;

    // Reads the component store (each status under its install lock), the DXMT payload folders
    // and, for Apple D3DMetal, the imported toolkit; writes nothing. With role plans the launcher
    // and game are merged into one composite plan. Throws GraphicsStackSessionPlanError, or the
    // D3DMetal route's RouteError unchanged. Blocking.
    static GraphicsStackSessionPlan resolve(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                            const std::vector<std::string>& routeExecutables,
                                            const std::vector<LaunchRolePlan>& roles = {});

    // Whether the bottle already matches the plan and the plan's components are still installed
    // unchanged. Never fails. Tests may hand in another activator.
    bool isPrepared(const Bottle& bottle, GraphicsStackActivatorPort& activator = defaultGraphicsStackActivator()) const;

    // Re-checks the components, then brings the bottle into the plan's state through the
    // activator (which calls both callbacks before its first change). Returns the activation of a
    // native DLL family, none otherwise. Throws GraphicsStackSessionPlanError or the activator's
    // GraphicsStackActivatorError unchanged.
    std::optional<GraphicsStackActivationReceipt>
    prepare(const Bottle& bottle, const GraphicsStackActivator::IdleCheck& isBottleIdle,
            const GraphicsStackActivator::BindingCheck& validateBindingBeforeMutation = {},
            GraphicsStackActivatorPort& activator = defaultGraphicsStackActivator()) const;

    // The environment with the plan's overrides merged into WINEDLLOVERRIDES. Never fails.
    std::map<std::string, std::string> applying(std::map<std::string, std::string> environment) const;

    // The seven managed Direct3D modules, each "builtin".
    static const std::map<std::string, DLLOverrideMode>& builtinD3DOverrides();

private:
    static GraphicsStackSessionPlan composite(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                              const std::vector<std::string>& routeExecutables,
                                              const std::vector<LaunchRolePlan>& roles);
};

// The display name of a stack in messages ("Software CEF", "DXMT", "Apple D3DMetal" …).
std::string graphicsStackDisplayName(GraphicsStack stack);

// The session identity of a component plan (SHA-256 over its canonical lines).
std::string componentIdentity(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                              const std::map<GraphicsComponentID, GraphicsComponentReceipt>& receipts,
                              const std::map<std::string, DLLOverrideMode>& overrides,
                              const std::vector<std::string>& routeExecutables);

// DXMT's verified Unix library folder and Windows module root, and the routed executables
// normalised; each throws componentInvalid ("DXMT", detail).
std::filesystem::path verifiedDXMTUnixLibraryDirectory(const VerifiedGraphicsComponentPayload& dxmt);
std::filesystem::path verifiedDXMTWindowsDLLRoot(const VerifiedGraphicsComponentPayload& dxmt);
std::vector<std::string> normalizedDXMTRouteExecutables(const std::vector<std::string>& executables);

} // namespace kw

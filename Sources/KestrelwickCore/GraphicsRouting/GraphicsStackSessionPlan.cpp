/*
 * Turns a chosen graphics stack into a session plan: the library folders, environment, DLL
 * override modes and component receipts that a launch needs. resolve fetches each component
 * through require, which records its receipt in the plan, and the steps after the switch use those
 * receipts to refuse an incompatible DXVK and MoltenVK pair and to compute the session identity. A
 * component that is missing, invalid or of the wrong version ends the resolution with a
 * GraphicsStackSessionPlanError, so no partial plan is returned. With launch roles the work goes
 * to composite instead.
 */
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TextTrimming.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace kw {

using PlanError = GraphicsStackSessionPlanError;

// ---- Errors ----------------------------------------------------------------------------------------

PlanError::GraphicsStackSessionPlanError(Kind kind, std::vector<std::string> values, const std::string& description)
    : kw::Error(description), kind_(kind), values_(std::move(values)) {}

// The values keep their order, component and then stack, next to the finished sentence, so the
// parts stay available without parsing the text.
PlanError PlanError::componentNotInstalled(const std::string& component, const std::string& stack) {
    return {Kind::componentNotInstalled, {component, stack},
            stack + " needs " + component + ". Install it in this game's Graphics settings, then try again."};
}

PlanError PlanError::componentInvalid(const std::string& component, const std::string& detail) {
    return {Kind::componentInvalid, {component, detail},
            component + " is installed but failed verification: " + detail +
                " Use Repair in this game's Graphics settings."};
}

PlanError PlanError::versionUnavailable(const std::string& component, const std::string& requested, const std::string& installed) {
    return {Kind::versionUnavailable, {component, requested, installed},
            "This profile requests " + component + " " + requested + ", but the verified installed version is " +
                installed + "."};
}

PlanError PlanError::invalidStack(const std::string& text) {
    return {Kind::invalidStack, {text}, "The graphics session plan cannot prepare the unknown stack " + text + "."};
}

// The reason is already a complete sentence for the user, so it serves as value and description
// alike.
PlanError PlanError::incompatibleRenderer(const std::string& text) { return {Kind::incompatibleRenderer, {text}, text}; }

// ---- Names and texts --------------------------------------------------------------------------------

std::string graphicsStackDisplayName(GraphicsStack stack) {
    // Has no default case, which lets a compiler warn about a stack added later without a name;
    // such a stack would get its plain identifier from the line after the switch.
    switch (stack) {
    case GraphicsStack::softwareCEF: return "Software CEF";
    case GraphicsStack::dxmt: return "DXMT";
    case GraphicsStack::d3dMetalUser: return "Apple D3DMetal";
    case GraphicsStack::dxvk: return "DXVK";
    case GraphicsStack::dxvkMacOS: return "DXVK macOS";
    case GraphicsStack::vkd3d: return "VKD3D-Proton";
    case GraphicsStack::wineD3D: return "WineD3D";
    case GraphicsStack::moltenVK: return "MoltenVK";
    }
    return toString(stack);
}

// One shared table, built on first use, for the stacks that leave all these Direct3D modules to
// the builtin versions. Callers get a reference and copy it into their plan.
const std::map<std::string, DLLOverrideMode>& GraphicsStackSessionPlan::builtinD3DOverrides() {
    static const std::map<std::string, DLLOverrideMode> table = [] {
        std::map<std::string, DLLOverrideMode> out;
        for (const char* module : {"d3d8", "d3d9", "d3d10core", "d3d11", "d3d12", "d3d12core", "dxgi"})
            out[module] = DLLOverrideMode::builtin;
        return out;
    }();
    return table;
}

// Digest of a text that lists everything distinguishing one session setup from another. The
// wording and order of that text are part of the identity: changing either gives every setup a new
// one, which the schema number at its start is there to mark.
std::string componentIdentity(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                              const std::map<GraphicsComponentID, GraphicsComponentReceipt>& receipts,
                              const std::map<std::string, DLLOverrideMode>& overrides,
                              const std::vector<std::string>& routeExecutables) {
    std::string text = "schema=2\nstack=" + toString(stack) + "\nmoltenvk=" + toString(moltenVK.source) + ":" +
                       moltenVK.version.value_or("auto");
    // Sorted by the id's text, so reordering the enumeration cannot change the digest. The
    // pointers refer into receipts, which outlives this map.
    std::map<std::string, const GraphicsComponentReceipt*> byID; // ordered by the id text
    for (const auto& [id, receipt] : receipts) byID[toString(id)] = &receipt;
    for (const auto& [id, receipt] : byID)
        text += "\ncomponent=" + id + ":" + receipt->version + ":" + receipt->provenance.archiveSHA256;
    text += "\noverrides=" + GraphicsStackActivationReceipt::encodeDLLOverrides(overrides);
    // The line is left out when there are no executables. Two of them give
    // route-executables=a.exe,b.exe; order and spelling count, so the list has to be normalized
    // beforehand.
    if (!routeExecutables.empty()) {
        text += "\nroute-executables=";
        for (std::size_t i = 0; i < routeExecutables.size(); ++i) text += (i ? "," : "") + routeExecutables[i];
    }
    return sha256::hex(text);
}

// Written out field by field, so a field added to the plan must be added here as well, or plans
// that differ only in it compare as equal.
bool GraphicsStackSessionPlan::operator==(const GraphicsStackSessionPlan& other) const {
    const auto same = [](const std::optional<VerifiedGraphicsComponentPayload>& a,
                         const std::optional<VerifiedGraphicsComponentPayload>& b) {
        // Two empty payloads are equal. The first test makes sure that b holds a value whenever a
        // does, before both are dereferenced.
        return a.has_value() == b.has_value() && (!a || (a->receipt == b->receipt && a->payloadRoot == b->payloadRoot));
    };
    return stack == other.stack && moltenVK == other.moltenVK && sessionIdentity == other.sessionIdentity &&
           requiredDLLOverrides == other.requiredDLLOverrides && trustedLibraryPaths == other.trustedLibraryPaths &&
           trustedEnvironment == other.trustedEnvironment && same(dxmt, other.dxmt) && same(dxvk, other.dxvk) &&
           same(dxvkMacOS, other.dxvkMacOS) && same(vkd3dProton, other.vkd3dProton) &&
           userD3DMetalRoute == other.userD3DMetalRoute && compositePlans == other.compositePlans &&
           prefixStack == other.prefixStack && componentReceipts == other.componentReceipts;
}

// ---- DXMT -----------------------------------------------------------------------------------------

namespace {

bool receiptLists(const GraphicsComponentReceipt& receipt, const std::string& path) {
    return std::any_of(receipt.files.begin(), receipt.files.end(),
                       [&](const GraphicsComponentFileRecord& file) { return file.relativePath == path; });
}

// Does not follow links, so a link to a directory is refused just like a missing one.
bool isRealDirectory(const fs::path& folder) {
    std::error_code ec;
    return fs::symlink_status(folder, ec).type() == fs::file_type::directory;
}

} // namespace

// Asks for two things: the receipt must list the library, and its folder must exist as a real
// directory. Version 1.2 leads to v1.2/x86_64-unix/winemetal.so.
fs::path verifiedDXMTUnixLibraryDirectory(const VerifiedGraphicsComponentPayload& dxmt) {
    const std::string v = "v" + dxmt.receipt.version;
    const std::string expected = v + "/x86_64-unix/winemetal.so";
    if (!receiptLists(dxmt.receipt, expected))
        throw PlanError::componentInvalid("DXMT", "the verified receipt does not contain " + expected);
    const fs::path folder = dxmt.payloadRoot / v / "x86_64-unix";
    if (!isRealDirectory(folder))
        throw PlanError::componentInvalid("DXMT", "the receipt-verified x86_64-unix library directory is unavailable");
    return folder;
}

fs::path verifiedDXMTWindowsDLLRoot(const VerifiedGraphicsComponentPayload& dxmt) {
    const std::string v = "v" + dxmt.receipt.version;
    std::error_code ec;
    // Resolves links and fails when the folder does not exist, so what is returned is an absolute
    // path to an existing place. resolve passes it on as an environment value.
    const fs::path root = fs::canonical(dxmt.payloadRoot / v, ec);
    if (ec || root.string().find(':') != std::string::npos || !fs::is_directory(root, ec))
        throw PlanError::componentInvalid("DXMT", "the receipt-verified builtin module root is unavailable");
    // All four modules are required for both architectures, eight receipt entries in total, so a
    // payload that serves only 64-bit programs is rejected.
    for (const char* architecture : {"x86_64-windows", "i386-windows"}) {
        for (const char* module : {"d3d10core.dll", "d3d11.dll", "dxgi.dll", "winemetal.dll"}) {
            const std::string path = v + "/" + architecture + "/" + module;
            if (!receiptLists(dxmt.receipt, path))
                throw PlanError::componentInvalid("DXMT", "the verified receipt does not contain " + path);
        }
        if (!fs::is_directory(root / architecture, ec))
            throw PlanError::componentInvalid("DXMT", std::string("the receipt-verified ") + architecture +
                                                      " DLL directory is unavailable");
    }
    return root;
}

// Trims, checks, removes duplicates and sorts, so that the same set of names in another order
// gives the same session identity. " Game.exe", "game.EXE" and "a.exe" become a.exe and Game.exe.
// One bad entry fails the whole list instead of being dropped.
std::vector<std::string> normalizedDXMTRouteExecutables(const std::vector<std::string>& executables) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& entry : executables) {
        const std::string name = trimmingWhitespaceAndNewlines(entry);
        // The permitted characters leave out slashes, which limits an entry to a bare file name,
        // and commas, which resolve uses to join the list.
        const bool safeCharacters = std::all_of(name.begin(), name.end(), [](char c) {
            return isAsciiAlphanumeric(c) || c == ' ' || c == '-' || c == '.' || c == '_';
        });
        const std::string lower = unicode::lowercased(name);
        if (!safeCharacters || name.empty() || !lower.ends_with(".exe") || name.find("..") != std::string::npos)
            throw PlanError::componentInvalid("DXMT", "'" + entry + "' is not a safe exact executable basename");
        // Duplicates are found by the lowercased name, but the first spelling given is the one
        // kept.
        if (seen.insert(lower).second) kept.push_back(name);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return unicode::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return kept;
}

// ---- Resolution -----------------------------------------------------------------------------------

namespace {

// Also records the receipt in the plan, which feeds the compatibility check and the identity at
// the end of resolve. Every failure throws, so a returned optional holds a value and callers may
// dereference it at once. plan.stack must be set before the call because the error text names it.
std::optional<VerifiedGraphicsComponentPayload> require(GraphicsStackSessionPlan& plan, GraphicsComponentID id) {
    const std::string component = GraphicsComponentStore::manifest(id).displayName;
    const GraphicsComponentStatus status = GraphicsComponentStore::status(id);
    switch (status.kind()) {
    case GraphicsComponentStatus::Kind::installed:
        // Recorded only for an installed component; an invalid one throws with the store's own
        // reason, and a missing one leaves the switch for the error below.
        plan.componentReceipts[id] = *status.receipt();
        return VerifiedGraphicsComponentPayload{*status.receipt(), status.payload()};
    case GraphicsComponentStatus::Kind::invalid:
        throw PlanError::componentInvalid(component, status.reason());
    case GraphicsComponentStatus::Kind::notInstalled:
        break;
    }
    throw PlanError::componentNotInstalled(component, graphicsStackDisplayName(plan.stack));
}

void useMoltenVK(GraphicsStackSessionPlan& plan, const VerifiedGraphicsComponentPayload& moltenVK) {
    const auto& requested = plan.moltenVK.version;
    // A blank request means that any installed version will do. A request for 1.4.1 with 1.4.0
    // installed throws versionUnavailable; no nearest version is picked.
    if (requested && !trimmingWhitespaceAndNewlines(*requested).empty() && moltenVK.receipt.version != *requested)
        throw PlanError::versionUnavailable("MoltenVK", *requested, moltenVK.receipt.version);
    const fs::path folder = moltenVK.payloadRoot / "MoltenVK/MoltenVK/dynamic/dylib/macOS";
    // Replaces the whole list of library paths, so a stack that needs further folders must add
    // them after this call.
    plan.trustedLibraryPaths = {folder};
    plan.trustedEnvironment["CX_LIBVULKAN"] = (folder / "libMoltenVK.dylib").string();
    plan.trustedEnvironment["CX_ACTIVE_GRAPHICS_BACKEND"] = "wined3d";
}

// The builtin list is written second and wins for a module named in both.
std::map<std::string, DLLOverrideMode> nativeThenBuiltin(std::initializer_list<const char*> modules,
                                                         std::initializer_list<const char*> builtin = {}) {
    std::map<std::string, DLLOverrideMode> out;
    for (const char* module : modules) out[module] = DLLOverrideMode::nativeThenBuiltin;
    for (const char* module : builtin) out[module] = DLLOverrideMode::builtin;
    return out;
}

} // namespace

GraphicsStackSessionPlan GraphicsStackSessionPlan::resolve(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                           const std::vector<std::string>& routeExecutables,
                                                           const std::vector<LaunchRolePlan>& roles) {
    // Launch roles take a path of their own; everything below assumes a single stack for the whole
    // session.
    if (!roles.empty()) return composite(stack, moltenVK, routeExecutables, roles);

    GraphicsStackSessionPlan plan;
    plan.stack = stack;
    plan.moltenVK = moltenVK;
    std::vector<std::string> identityExecutables;
    switch (stack) {
    case GraphicsStack::softwareCEF:
        break;
    case GraphicsStack::dxmt: {
        plan.dxmt = require(plan, GraphicsComponentID::dxmt);
        plan.trustedLibraryPaths = {verifiedDXMTUnixLibraryDirectory(*plan.dxmt)};
        const fs::path root = verifiedDXMTWindowsDLLRoot(*plan.dxmt);
        identityExecutables = normalizedDXMTRouteExecutables(routeExecutables);
        // Without executables neither variable is set, and the identity has no list either; a plan
        // that names some gets both variables together.
        if (!identityExecutables.empty()) {
            std::string list;
            // The same normalized list goes into the environment and into the identity, so
            // sessions meant for different executables do not share one.
            for (std::size_t i = 0; i < identityExecutables.size(); ++i) list += (i ? "," : "") + identityExecutables[i];
            plan.trustedEnvironment["HALVORN_DXMT_DLL_PATH"] = root.string();
            plan.trustedEnvironment["HALVORN_DXMT_EXES"] = list;
        }
        plan.requiredDLLOverrides = builtinD3DOverrides();
        break;
    }
    case GraphicsStack::d3dMetalUser: {
        // The route brings its own paths, environment and fingerprint. No store component is
        // required, so componentReceipts stays empty and the fingerprint becomes the identity
        // below.
        plan.userD3DMetalRoute = UserD3DMetalRoute::resolve(routeExecutables);
        plan.trustedLibraryPaths = plan.userD3DMetalRoute->trustedLibraryPaths;
        plan.trustedEnvironment = plan.userD3DMetalRoute->trustedEnvironment;
        plan.requiredDLLOverrides = builtinD3DOverrides();
        break;
    }
    case GraphicsStack::dxvk:
        plan.dxvk = require(plan, GraphicsComponentID::dxvk);
        // MoltenVK is fetched after plan.dxvk is set, so with both missing the user is told about
        // DXVK first.
        useMoltenVK(plan, *require(plan, GraphicsComponentID::moltenVK));
        plan.requiredDLLOverrides = nativeThenBuiltin({"d3d8", "d3d9", "d3d10core", "d3d11", "dxgi"});
        break;
    case GraphicsStack::dxvkMacOS:
        plan.dxvkMacOS = require(plan, GraphicsComponentID::dxvkMacOS);
        useMoltenVK(plan, *require(plan, GraphicsComponentID::moltenVK));
        // Unlike the plain DXVK stack, dxgi stays builtin here, and the Direct3D 8 and 9 modules
        // get no override.
        plan.requiredDLLOverrides = nativeThenBuiltin({"d3d10core", "d3d11"}, {"dxgi"});
        break;
    case GraphicsStack::vkd3d:
        // This stack requires all four components, and each of their receipts enters the identity.
        // Having the DXVK receipt in the plan is also what subjects it to the compatibility check
        // below.
        plan.dxvk = require(plan, GraphicsComponentID::dxvk);
        plan.dxvkMacOS = require(plan, GraphicsComponentID::dxvkMacOS);
        plan.vkd3dProton = require(plan, GraphicsComponentID::vkd3dProton);
        useMoltenVK(plan, *require(plan, GraphicsComponentID::moltenVK));
        plan.requiredDLLOverrides = nativeThenBuiltin({"d3d12", "d3d12core", "dxgi"});
        break;
    case GraphicsStack::wineD3D:
        plan.requiredDLLOverrides = builtinD3DOverrides();
        break;
    case GraphicsStack::moltenVK: {
        // An explicit choice of the installed MoltenVK makes it mandatory, and require throws when
        // it is missing. The automatic choice uses it only if the store reports it as installed
        // and otherwise goes on without; any other source leaves it out.
        bool use = moltenVK.source == MoltenVKSelection::Source::installed;
        if (moltenVK.source == MoltenVKSelection::Source::automatic)
            use = GraphicsComponentStore::status(GraphicsComponentID::moltenVK).isInstalled();
        if (use) useMoltenVK(plan, *require(plan, GraphicsComponentID::moltenVK));
        plan.requiredDLLOverrides = builtinD3DOverrides();
        break;
    }
    }

    // Judges the receipts that this plan has just recorded rather than reading the store again, so
    // the check concerns the very components the session would use. Stacks that did not require
    // both pass through.
    const auto dxvkReceipt = plan.componentReceipts.find(GraphicsComponentID::dxvk);
    const auto moltenVKReceipt = plan.componentReceipts.find(GraphicsComponentID::moltenVK);
    if (dxvkReceipt != plan.componentReceipts.end() && moltenVKReceipt != plan.componentReceipts.end())
        if (auto reason = GraphicsRendererCompatibility::incompatibilityReason(stack, dxvkReceipt->second,
                                                                               moltenVKReceipt->second))
            throw PlanError::incompatibleRenderer(*reason);

    // A plan with neither a D3DMetal route nor components keeps its initial identity, as with the
    // software and WineD3D stacks or MoltenVK left out.
    if (plan.userD3DMetalRoute)
        plan.sessionIdentity = plan.userD3DMetalRoute->fingerprint;
    else if (!plan.componentReceipts.empty())
        plan.sessionIdentity =
            componentIdentity(stack, moltenVK, plan.componentReceipts, plan.requiredDLLOverrides, identityExecutables);
    return plan;
}

} // namespace kw

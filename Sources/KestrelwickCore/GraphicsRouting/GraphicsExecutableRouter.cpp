/*
 * Turns a launch plan into a table that gives each executable name a Wine load mode per graphics
 * DLL, and seals the table with a hash. derive() validates the names, chooses a policy for each
 * role, lays declared overrides over it and merges roles that share a name.
 * loaderRouteExecutables() needs the finished routing plan together with the launch plan it came
 * from. sanitizingSessionEnvironment() works separately and takes the same modules out of the
 * session's override variable. Shared state is limited to constant tables built on first use.
 */
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"

#include "Foundation/RelativePathText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TextTrimming.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

namespace kw::GraphicsExecutableRouter {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece.
// The callers skip them.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? separator : "") + pieces[i];
    return out;
}

// Unicode scalars of UTF-8 text; none when the bytes are not valid UTF-8.
std::optional<std::vector<UChar32>> scalars(const std::string& text) {
    std::vector<UChar32> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // U8_NEXT moves i past the whole sequence, which is why the loop has no step of its own,
        // and sets c negative for ill-formed bytes.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// Accepts number characters beyond the decimal digits, so a name made only of Roman numeral signs
// or superscript digits also counts.
bool isLetterOrNumber(UChar32 c) {
    if (u_isalpha(c)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Module name of a declared override or a WINEDLLOVERRIDES entry: trimmed, lower-cased, no ".dll".
std::string moduleName(const std::string& text) {
    // Lower-casing comes before the suffix test so that " D3D11.DLL " becomes "d3d11". Only one
    // suffix is cut.
    std::string module = unicode::lowercased(trimmingWhitespaceAndNewlines(text));
    if (module.ends_with(".dll")) module.resize(module.size() - 4);
    return module;
}

// The comparison is exact, so the name must already be lower-cased, as validatedBasename() returns
// it.
bool isProtectedSteamImage(const std::string& executable) { return contains(fixedSteamExecutables(), executable); }

// Sorts by the role's text, so the order in a route does not depend on how the enumerators are
// declared.
std::vector<LaunchRole> sortedRoles(const std::set<LaunchRole>& roles) {
    std::vector<LaunchRole> out(roles.begin(), roles.end());
    std::sort(out.begin(), out.end(), [](LaunchRole a, LaunchRole b) { return toString(a) < toString(b); });
    return out;
}

bool isLauncherOrClient(LaunchRole role) { return role == LaunchRole::launcher || role == LaunchRole::steamClient; }

// Returns the policy with a role's declared modes laid over it. Modules that are not declared keep
// the mode they came with.
Policy applyingDeclaredOverrides(const std::map<std::string, DLLOverrideMode>& declared, Policy policy,
                                 const std::string& executable) {
    std::set<std::string> produced;
    for (const auto& [key, mode] : declared) { // a std::map walks its keys in ascending order
        const std::string module = moduleName(key);
        const bool managed = contains(managedGraphicsModules(), module);
        const bool auxiliary = contains(auxiliaryNativeModules(), module);
        // Distinct keys can normalise to one module, as "d3d11" and "D3D11.dll" do. The failed
        // insert catches the second one, which would otherwise silently replace the first one's
        // mode.
        if ((!managed && !auxiliary) || !produced.insert(module).second)
            throw GraphicsExecutableRouterError::invalidPlan(
                executable + " declares an unknown or duplicate managed DLL override: " + key);
        // The base policies hold no auxiliary module, and applyRoutes() removes the registry value
        // of an absent one. An auxiliary module therefore appears in a route only when a plan
        // disables it.
        if (auxiliary && mode != DLLOverrideMode::disabled)
            throw GraphicsExecutableRouterError::invalidPlan(executable + " declares mode '" + toString(mode) +
                                                             "' for " + module +
                                                             "; auxiliary native modules support only 'disabled'");
        policy[module] = mode;
    }
    return policy;
}

} // namespace

// ---- Tables ------------------------------------------------------------------------------------

const std::vector<std::string>& managedGraphicsModules() {
    // Names must be lower-case here, because they are compared with the output of moduleName().
    // The list also sets the order in which applyRoutes() writes, and each route needs a mode for
    // every entry.
    static const std::vector<std::string> modules = {"d3d8", "d3d9", "d3d10core", "d3d11", "d3d12", "d3d12core", "dxgi"};
    return modules;
}

const std::vector<std::string>& auxiliaryNativeModules() {
    static const std::vector<std::string> modules = {"gameoverlayrenderer", "gameoverlayrenderer64"};
    return modules;
}

const std::vector<std::string>& fixedSteamExecutables() {
    static const std::vector<std::string> names = {"gameoverlayui.exe", "steam.exe", "steamservice.exe",
                                                   "steamwebhelper.exe"};
    return names;
}

const std::vector<std::string>& fixedBootstrapExecutables() {
    static const std::vector<std::string> names = {"launcher.exe", "launcherpatcher.exe", "playrdr2.exe",
                                                   "socialclubhelper.exe"};
    return names;
}

const std::vector<std::string>& fixedBuiltinExecutables() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all = fixedSteamExecutables();
        all.insert(all.end(), fixedBootstrapExecutables().begin(), fixedBootstrapExecutables().end());
        std::sort(all.begin(), all.end());
        return all;
    }();
    return names;
}

// Holds a mode for each managed module and none for the auxiliary ones, so applying a route with
// this policy also clears an overlay renderer value left in its key.
const Policy& builtinPolicy() {
    static const Policy policy = [] {
        Policy out;
        for (const auto& module : managedGraphicsModules()) out[module] = DLLOverrideMode::builtin;
        return out;
    }();
    return policy;
}

// Starts with every managed module builtin and raises only the listed ones. For dxmt, d3d10core,
// d3d11 and dxgi become native-then-builtin while d3d8, d3d9, d3d12 and d3d12core stay builtin. A
// stack without a case, such as d3dMetalUser, gets the plain builtin policy.
Policy gamePolicy(GraphicsStack stack) {
    Policy policy = builtinPolicy();
    std::vector<std::string> native;
    switch (stack) {
    case GraphicsStack::dxmt: native = {"d3d10core", "d3d11", "dxgi"}; break;
    case GraphicsStack::dxvk: native = {"d3d8", "d3d9", "d3d10core", "d3d11", "dxgi"}; break;
    // Unlike dxvk, this stack leaves d3d8, d3d9 and dxgi builtin.
    case GraphicsStack::dxvkMacOS: native = {"d3d10core", "d3d11"}; break;
    case GraphicsStack::vkd3d: native = {"dxgi", "d3d12", "d3d12core"}; break;
    default: break;
    }
    for (const auto& module : native) policy[module] = DLLOverrideMode::nativeThenBuiltin;
    return policy;
}

// ---- Names ---------------------------------------------------------------------------------------

std::string validatedBasename(const std::string& executable, LaunchRole role) {
    const auto refuse = [&] { return GraphicsExecutableRouterError::invalidExecutable(role, executable); };
    std::string path = executable;
    // Only the last path piece is used and returned in lower case, so "bin\Foo.EXE" gives
    // "foo.exe". The error still carries the text as the caller gave it.
    std::replace(path.begin(), path.end(), '\\', '/');
    path = trimmingWhitespaceAndNewlines(path);
    const auto pieces = relativepath::pieces(
        path, {.backslash = relativepath::Rule::Backslash::separator, .controls = relativepath::Rule::Controls::nulRefused});
    if (!pieces) throw refuse();

    const std::string& name = pieces->back();
    const auto characters = scalars(name);
    // The limit counts Unicode scalars, not bytes: 251 two-byte letters plus ".exe" make 255 and
    // pass, although they take 506 bytes.
    if (!characters || characters->size() > 255) throw refuse();
    const std::string lower = unicode::lowercased(name);
    // The suffix is tested on the lower-cased copy but the next line steps back four places in the
    // original characters, so their count is checked as well to keep end() - 4 in range.
    if (!lower.ends_with(".exe") || characters->size() < 4) throw refuse();
    // Refuses names with no letter or number before the extension, such as ".exe" or "--.exe".
    if (!std::any_of(characters->begin(), characters->end() - 4, isLetterOrNumber)) throw refuse();
    // The c < 0x80 test must come before the cast to char. A wider scalar would be cut to its low
    // byte, and U+012A would then be taken for an asterisk.
    for (UChar32 c : *characters)
        if (c < 0x20 || c == 0x7F || (c < 0x80 && std::string_view("*?\"<>|").find(static_cast<char>(c)) !=
                                                        std::string_view::npos))
            throw refuse();
    return lower;
}

// Hashes a text with one line each for schema, app, stack and, when present, client, then one per
// route. Routes are sorted by executable, roles by their text and modules by map order, so the
// order of the routes passed in does not matter while their names are distinct. Any change to the
// wording or separators changes the fingerprint of an otherwise equal plan.
std::string planFingerprint(std::int64_t steamAppID, GraphicsStack stack,
                            const std::vector<GraphicsExecutableRoute>& routes,
                            const std::optional<std::string>& clientExecutable) {
    std::vector<std::string> lines = {"schema=1", "app=" + std::to_string(steamAppID), "stack=" + toString(stack)};
    if (clientExecutable) lines.push_back("client=" + *clientExecutable);
    std::vector<const GraphicsExecutableRoute*> ordered;
    for (const auto& route : routes) ordered.push_back(&route);
    // Sorting pointers leaves the caller's vector as it was and avoids copying the routes.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->executable < b->executable; });
    for (const auto* route : ordered) {
        std::vector<std::string> roles;
        for (LaunchRole role : route->roles) roles.push_back(toString(role));
        std::sort(roles.begin(), roles.end());
        std::vector<std::string> modules;
        for (const auto& [module, mode] : route->dllOverrides) modules.push_back(module + "=" + toString(mode));
        lines.push_back("route=" + route->executable + "|" + joined(roles, ",") + "|" + joined(modules, ";"));
    }
    return sha256::hex(joined(lines, "\n"));
}

// ---- Derivation ----------------------------------------------------------------------------------

GraphicsExecutableRoutingPlan derive(const LaunchPlan& plan, GraphicsStack nativeStack,
                                     const std::optional<std::string>& clientExecutable) {
    std::optional<std::string> client;
    if (clientExecutable) {
        client = unicode::lowercased(*clientExecutable);
        const std::string clientBasename = validatedBasename(*clientExecutable, LaunchRole::launcher);
        const auto invalidClient = [] { return GraphicsExecutableRouterError::invalidPlan("invalid explicit client route"); };
        // Of the protected Steam images only steam.exe may be the explicit client;
        // steamwebhelper.exe, for example, is refused.
        if (isProtectedSteamImage(clientBasename) && clientBasename != "steam.exe") throw invalidClient();
        // The client must also be named by a launcher or Steam client role of the plan. A role
        // with an invalid name merely fails to match here; if another role matches, the main loop
        // validates the bad name again and throws its specific error.
        const bool named = std::any_of(plan.roles.begin(), plan.roles.end(), [&](const LaunchRolePlan& role) {
            if (!isLauncherOrClient(role.role) || !role.executable) return false;
            try {
                return validatedBasename(*role.executable, role.role) == clientBasename;
            } catch (const GraphicsExecutableRouterError&) {
                return false;
            }
        });
        if (!named) throw invalidClient();
    }

    struct Entry {
        std::set<LaunchRole> roles;
        Policy policy;
    };
    std::map<std::string, Entry> table;
    // The Steam images are entered before the plan's roles, so they have routes even when no role
    // names them. Roles that do name them go through the merge rules below.
    table["steam.exe"] = {{LaunchRole::steamClient}, builtinPolicy()};
    for (const char* helper : {"gameoverlayui.exe", "steamservice.exe", "steamwebhelper.exe"})
        table[helper] = {{LaunchRole::helper}, builtinPolicy()};

    for (const LaunchRolePlan& role : plan.roles) {
        if (!role.executable) {
            // A role without an executable has no name to route and is skipped, but a game on dxvk
            // or vkd3d depends on native modules set for its own name, so derivation stops there.
            if (role.role == LaunchRole::game && (nativeStack == GraphicsStack::dxvk || nativeStack == GraphicsStack::vkd3d))
                throw GraphicsExecutableRouterError::missingGameExecutable(nativeStack);
            continue;
        }
        const std::string name = validatedBasename(*role.executable, role.role);
        const bool isClient = client && isLauncherOrClient(role.role) && name == *client;
        const bool steamImage = isProtectedSteamImage(name);

        // The order of the tests matters. A protected Steam image stays builtin unless it is the
        // client, even when a game role names it. A game follows nativeStack, or its own role's
        // stack once a client is given. Other roles get native modules for dxvk and dxvkMacOS, and
        // a launcher also for dxmt when there is a client and the app ID is 0. A launcher on vkd3d
        // that is not the client therefore ends up builtin.
        Policy policy;
        if (steamImage && !isClient)
            policy = builtinPolicy();
        else if (role.role == LaunchRole::game)
            policy = gamePolicy(client ? role.graphicsStack : nativeStack);
        else if (isClient)
            policy = gamePolicy(role.graphicsStack);
        else if (role.graphicsStack == GraphicsStack::dxvk || role.graphicsStack == GraphicsStack::dxvkMacOS)
            policy = gamePolicy(role.graphicsStack);
        else if (client && role.graphicsStack == GraphicsStack::dxmt && plan.steamAppID == 0 &&
                 role.role == LaunchRole::launcher)
            policy = gamePolicy(GraphicsStack::dxmt);
        else
            policy = builtinPolicy();

        if (!role.dllOverrides.empty()) {
            // The test does not look at isClient, so declared overrides are refused for steam.exe
            // even when it is the explicit client.
            if (steamImage)
                throw GraphicsExecutableRouterError::invalidPlan(
                    "per-executable DLL overrides cannot modify protected Steam image " + name);
            policy = applyingDeclaredOverrides(role.dllOverrides, std::move(policy), name);
        }

        auto found = table.find(name);
        if (found == table.end()) {
            table[name] = {{role.role}, std::move(policy)};
            continue;
        }
        Entry& entry = found->second;
        if (steamImage && !isClient) {
            // Only the role is recorded; the entry keeps the policy it already has.
            entry.roles.insert(role.role);
        } else if (isClient && entry.roles == std::set<LaunchRole>{LaunchRole::steamClient}) {
            // Reached while the entry holds the steamClient role alone, as the steam.exe entry
            // does at the start, so the client's policy replaces the builtin one. Once a launcher
            // role has been added, a further client role needs an equal policy to merge.
            entry.roles.insert(role.role);
            entry.policy = std::move(policy);
        } else if (entry.policy == policy && role.role != LaunchRole::game && !entry.roles.count(LaunchRole::game)) {
            // Equal policies merge only when no game is involved. A game and a launcher naming the
            // same executable conflict even if their modes agree.
            entry.roles.insert(role.role);
        } else {
            throw GraphicsExecutableRouterError::conflictingRoutes(name);
        }
    }
    // Filled in after the plan's roles, unlike the Steam images. Entered earlier, the builtin
    // helper entry for launcher.exe would conflict with a plan role that gives that name a native
    // policy.
    for (const auto& bootstrap : fixedBootstrapExecutables())
        if (!table.count(bootstrap)) table[bootstrap] = {{LaunchRole::helper}, builtinPolicy()};

    GraphicsExecutableRoutingPlan out;
    out.steamAppID = plan.steamAppID;
    out.title = plan.title;
    out.selectedGameStack = nativeStack;
    out.clientExecutable = client;
    for (auto& [executable, entry] : table) // std::map: ascending by executable
        out.routes.push_back({executable, sortedRoles(entry.roles), std::move(entry.policy)});
    // The hash is taken from the finished routes, because the loop above has moved the policies
    // out of the table.
    out.fingerprint = planFingerprint(out.steamAppID, nativeStack, out.routes, client);
    return out;
}

// ---- Loader routes and session environments ------------------------------------------------------

std::vector<std::string> loaderRouteExecutables(const LaunchPlan& plan, const GraphicsExecutableRoutingPlan& routingPlan,
                                                const std::optional<std::string>& clientExecutable) {
    std::set<std::string> names;
    // For d3dMetalUser the plan's roles are read, since gamePolicy() gives that stack no native
    // module by which a route could be recognised. For dxmt the routes themselves show it. Other
    // stacks yield an empty list.
    if (routingPlan.selectedGameStack == GraphicsStack::d3dMetalUser) {
        const std::optional<std::string> client =
            clientExecutable ? std::optional(unicode::lowercased(*clientExecutable)) : std::nullopt;
        for (const auto& role : plan.roles) {
            if (role.graphicsStack != GraphicsStack::d3dMetalUser || !role.executable) continue;
            const std::string name = validatedBasename(*role.executable, role.role);
            // A protected Steam image is listed only when a launcher or Steam client role names it
            // and it is the explicit client.
            if (!isProtectedSteamImage(name))
                names.insert(name);
            else if (isLauncherOrClient(role.role) && client && name == *client)
                names.insert(name);
        }
    } else if (routingPlan.selectedGameStack == GraphicsStack::dxmt) {
        for (const auto& route : routingPlan.routes) {
            static constexpr const char* dxmtFamily[] = {"d3d10core", "d3d11", "dxgi"};
            // All three modules must be native-then-builtin, so a declared override that disables
            // dxgi takes the executable off the list.
            const bool native = std::all_of(std::begin(dxmtFamily), std::end(dxmtFamily), [&](const char* module) {
                auto mode = route.dllOverrides.find(module);
                return mode != route.dllOverrides.end() && mode->second == DLLOverrideMode::nativeThenBuiltin;
            });
            if (native) names.insert(route.executable);
        }
    }
    // The set makes the result sorted and free of duplicates when several roles share a name.
    return {names.begin(), names.end()};
}

std::map<std::string, std::string> sanitizingSessionEnvironment(std::map<std::string, std::string> environment) {
    std::vector<std::string> removed = managedGraphicsModules();
    removed.insert(removed.end(), auxiliaryNativeModules().begin(), auxiliaryNativeModules().end());

    // Matching names are gathered first because the next loop may erase entries, which must not
    // happen to the element a range loop stands on. Ignoring case covers several spellings of the
    // variable. Wine consults it before the registry, so a module left in it would outrank the
    // routes written there.
    std::vector<std::string> names;
    for (const auto& [name, value] : environment)
        if (unicode::uppercased(name) == "WINEDLLOVERRIDES") names.push_back(name);

    for (const auto& name : names) {
        // Rebuilds the value entry by entry: "d3d11,foo=n;dxgi=b" becomes "foo=n", since d3d11
        // leaves its group and the dxgi entry has no module left.
        std::vector<std::string> kept;
        for (const auto& entry : split(environment[name], ';')) {
            if (entry.empty()) continue;
            const auto equals = entry.find('=');
            if (equals == std::string::npos) {
                // An entry without an equals sign is passed through unchanged, whatever it names.
                kept.push_back(entry);
                continue;
            }
            std::vector<std::string> modules;
            for (const auto& module : split(entry.substr(0, equals), ','))
                if (!module.empty() && !contains(removed, moduleName(module))) modules.push_back(module);
            if (!modules.empty()) kept.push_back(joined(modules, ",") + entry.substr(equals));
        }
        // When nothing remains, the variable is removed instead of being left with an empty value.
        if (kept.empty())
            environment.erase(name);
        else
            environment[name] = joined(kept, ";");
    }
    return environment;
}

} // namespace kw::GraphicsExecutableRouter

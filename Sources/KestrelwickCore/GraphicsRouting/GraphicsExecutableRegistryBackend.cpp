/*
 * Builds the batch operations out of the single-key virtual calls, so a backend that implements
 * only those already has working batches. Writes and restores run one at a time in the order given
 * and are not rolled back when one throws. The two reading batches return one state per requested
 * key in the same order, so a caller can pair states with keys by index.
 */
#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"

#include "Foundation/AsciiText.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"

namespace kw {

void GraphicsExecutableRegistryBackend::applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) {
    for (const auto& route : routes) {
        const std::string key = route.registryKey();
        for (const auto& module : GraphicsExecutableRouter::managedGraphicsModules()) {
            // The lookup sits inside the writing loop, so a route without d3d11 throws after its
            // d3d8, d3d9 and d3d10core values have been set.
            auto mode = route.dllOverrides.find(module);
            if (mode == route.dllOverrides.end())
                throw GraphicsExecutableRouterError::verificationFailed(route.executable, module);
            setString(toString(mode->second), module, key);
        }
        RegistryStringValues current;
        try {
            current = stringValues(key);
        } catch (const std::exception&) {
            // Nothing known to remove; the values just written are checked later.
        }
        for (const auto& module : GraphicsExecutableRouter::auxiliaryNativeModules()) {
            if (auto mode = route.dllOverrides.find(module); mode != route.dllOverrides.end()) {
                setString(toString(mode->second), module, key);
                continue;
            }
            for (const auto& [name, value] : current) {
                // Stored names may differ in case from the lower-case module name, so the spelling
                // found in the key is the one passed on for removal. Looking first also avoids
                // asking to remove a missing value, which counts as a failure.
                if (asciiLowercased(name) == module) {
                    removeString(name, key);
                    break;
                }
            }
        }
    }
}

std::vector<RegistryKeyState>
GraphicsExecutableRegistryBackend::exportKeys(const std::vector<std::pair<std::string, std::filesystem::path>>& keysAndFiles) {
    std::vector<RegistryKeyState> states;
    for (const auto& [key, file] : keysAndFiles) {
        RegistryKeyState state;
        state.exists = keyExists(key);
        // stringValues() fails on a missing key, so such a key is reported with exists false and
        // an empty map instead.
        if (state.exists) {
            exportKey(key, file);
            state.values = stringValues(key);
        }
        states.push_back(std::move(state));
    }
    return states;
}

std::vector<RegistryKeyState> GraphicsExecutableRegistryBackend::readKeys(const std::vector<std::string>& keys) {
    std::vector<RegistryKeyState> states;
    for (const auto& key : keys) {
        RegistryKeyState state;
        state.exists = keyExists(key);
        if (state.exists) state.values = stringValues(key);
        states.push_back(std::move(state));
    }
    return states;
}

void GraphicsExecutableRegistryBackend::restoreKeys(
    const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>& keys) {
    for (const auto& [key, file] : keys) {
        // A registry import merges into what is there, so values added since the export would
        // survive without this deletion. A pair without a file leaves the key deleted.
        deleteKey(key);
        if (file) importRegistry(*file);
    }
}

void GraphicsExecutableRegistryBackend::setStrings(const std::vector<StringWrite>& writes) {
    for (const auto& write : writes) setString(write.data, write.name, write.key);
}

} // namespace kw

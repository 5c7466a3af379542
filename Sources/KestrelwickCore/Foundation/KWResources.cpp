/*
 * Finds files shipped with the application by trying a fixed series of folders and taking the
 * first hit. coreBundle() locates the core resource bundle; url() and bundledCatalogDir() use it
 * as one of their places, after the main bundle and the executable's folder. No state is kept, so
 * a repeated call repeats the search.
 */
#include "Foundation/KWResources.hpp"

#include "Foundation/FileSystemChecks.hpp"

#include <vector>

namespace fs = std::filesystem;

namespace kw::KWResources {

std::optional<platform::Bundle> coreBundle() {
    std::vector<fs::path> candidates;
    auto main = platform::Bundle::main();
    if (main) {
        if (auto resources = main->resourcePath()) candidates.push_back(*resources);
    }
    if (auto executable = platform::mainExecutablePath()) candidates.push_back(executable->parent_path());
    if (auto code = platform::Bundle::forCoreCode()) {
        candidates.push_back(code->bundlePath().parent_path());
        if (auto resources = code->resourcePath()) candidates.push_back(*resources);
    }
    // The order of the candidates is the priority: the first folder from which the bundle opens
    // wins.
    for (const auto& candidate : candidates)
        if (auto bundle = platform::Bundle::open(candidate / coreBundleName)) return bundle;
    return std::nullopt;
}

std::optional<fs::path> url(const std::string& name, const std::optional<fs::path>& fallbackDir) {
    // The full list is built before the disk is checked for `name`, so coreBundle() runs even when
    // the first candidate exists.
    std::vector<fs::path> candidates;
    if (auto main = platform::Bundle::main()) {
        if (auto resources = main->resourcePath()) candidates.push_back(*resources / name);
    }
    if (auto executable = platform::mainExecutablePath()) candidates.push_back(executable->parent_path() / name);
    if (auto bundle = coreBundle()) {
        candidates.push_back(bundle->bundlePath() / name);
        const fs::path asPath(name);
        std::string extension = asPath.extension().string();
        std::string stem = name;
        // The bundle lookup takes the stem and the extension apart: "logo.png" becomes "logo" and
        // "png", and "README" stays whole with an empty extension.
        if (!extension.empty() && extension != name) {
            stem = name.substr(0, name.size() - extension.size());
            extension.erase(0, 1);
        } else {
            extension.clear();
        }
        // The bundle may report a place other than its top folder, so this is a second candidate
        // after the direct path above.
        if (auto reported = bundle->url(stem, extension)) candidates.push_back(*reported);
    }
    if (fallbackDir) candidates.push_back(*fallbackDir / name);
    for (const auto& candidate : candidates)
        if (existsAt(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> bundledCatalogDir() {
    // In order, each looked for only when those before it are not there: the core bundle is
    // searched for only when neither the main bundle nor the executable's folder holds the catalog.
    if (auto main = platform::Bundle::main()) {
        // `resources` is tested before it is dereferenced; keep that order in the condition.
        if (auto resources = main->resourcePath(); resources && isFolderAt(*resources / "catalog"))
            return *resources / "catalog";
    }
    if (auto executable = platform::mainExecutablePath(); executable && isFolderAt(executable->parent_path() / "catalog"))
        return executable->parent_path() / "catalog";
    if (auto bundle = coreBundle(); bundle && isFolderAt(bundle->bundlePath() / "catalog"))
        return bundle->bundlePath() / "catalog";
    return std::nullopt;
}

} // namespace kw::KWResources

#pragma once

#include "Platform/Bundle.hpp"

#include <filesystem>
#include <optional>
#include <string>

// Files that ship with the application: single resources, the core resource bundle
// "Kestrelwick_KestrelwickCore.bundle" and the shipped profile folder "catalog".
// Every lookup reads the disk afresh and reports absence as none.
namespace kw::KWResources {

inline constexpr char coreBundleName[] = "Kestrelwick_KestrelwickCore.bundle";

// The core module's resource bundle, looked for in the main bundle's resource folder, the main
// executable's folder, the folder above the bundle holding the core code, and that bundle's
// resource folder; none when no candidate holds it.
std::optional<platform::Bundle> coreBundle();

// The first existing file or folder named `name` in: the main bundle's resource folder, the main
// executable's folder, the core bundle, then `fallbackDir`; none when none exists.
std::optional<std::filesystem::path> url(const std::string& name,
                                         const std::optional<std::filesystem::path>& fallbackDir = {});

// The shipped "catalog" folder (a folder, never a file of that name), or none.
std::optional<std::filesystem::path> bundledCatalogDir();

} // namespace kw::KWResources

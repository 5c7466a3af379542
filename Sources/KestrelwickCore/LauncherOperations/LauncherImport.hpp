#pragma once

// Bringing older installations into the launcher library: the Epic bottle of the older single-Epic
// layout gets a record, and the launchers of an older library are copied in, their links into
// themselves made relative and each copy bound to this library's base engine. A record is written
// last, after its environment is complete and in place; both calls can simply be repeated.

#include "LauncherOperations/LauncherOperationServices.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace kw {

// Gives Bottles/epic a record when it holds an Epic client and no Epic record exists. Everything is
// checked again under the workspace lock, after `validateBeforePublishing`, before the record is saved.
void adoptLegacyEpic(const LauncherWorkspace& workspace, const LauncherProgress& onProgress = {},
                     const LauncherOperationServices& services = *LauncherOperationServices::standard(),
                     const std::function<void()>& validateBeforePublishing = {});

// The adoption, then the import of "Halvorn Preview" in the user's application support folder,
// unless the data root was chosen by an override or the environment.
void importPreviousLibrary(const LauncherWorkspace& workspace, const LauncherProgress& onProgress = {},
                           const LauncherOperationServices& services = *LauncherOperationServices::standard());

// Imports every launcher of the library at `folder` that this workspace lacks. The other library's
// lock is taken first and held throughout; that library is only read.
void importLibrary(const LauncherWorkspace& workspace, const std::filesystem::path& folder,
                   const LauncherProgress& onProgress = {},
                   const LauncherOperationServices& services = *LauncherOperationServices::standard());

namespace LauncherImport {

// The relative destination, from the folder `linkParent` (links resolved), of the place `rest`
// ("" or "/…") beneath the copied environment `copyRoot` (links resolved).
std::string relativeDestination(const std::filesystem::path& linkParent, const std::filesystem::path& copyRoot,
                                const std::string& rest);

} // namespace LauncherImport

} // namespace kw

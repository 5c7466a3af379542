#pragma once

// The delivered bundles the launcher engine copies overlay: their folder names, files, remote
// paths and pins, and the entry points that publish them through the component delivery client.

#include "Foundation/LauncherComponentDelivery.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kw::LauncherComponentBundles {

using LauncherComponentDelivery::Payload;

// The tables of one build. Compiled defaults come from the build; tests pass their own.
struct Tables {
    std::vector<Payload> notifications; // "wineserver" (executable), "advapi32.dll"
    std::vector<Payload> filesystem;    // "i386-windows/advapi32.dll", "x86_64-windows/advapi32.dll"
    std::vector<Payload> threadContext; // "x86_64-unix/ntdll.so" (executable)

    static const Tables& shipped();
};

inline constexpr char notificationsFolder[] = "LauncherNotifications-2";
inline constexpr char filesystemFolder[] = "LauncherFilesystem-1";
inline constexpr char threadContextFolder[] = "LauncherThreadContext-1";

// Each publishes root/Runtime/<folder> (returned): a folder that verifies is kept; otherwise the
// files are downloaded, verified, offered to validateBeforePublishing and published atomically,
// under the delivery lock of `root`. Throws the delivery client's errors and CancellationError.
std::filesystem::path prepareNotifications(const LauncherComponentDelivery::Client& client, const Tables& tables,
                                           const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                           const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                                           const LauncherComponentDelivery::Client::ProgressHandler& onProgress);
std::filesystem::path prepareFilesystem(const LauncherComponentDelivery::Client& client, const Tables& tables,
                                        const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                        const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                                        const LauncherComponentDelivery::Client::ProgressHandler& onProgress);
std::filesystem::path prepareThreadContext(const LauncherComponentDelivery::Client& client, const Tables& tables,
                                           const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                           const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                                           const LauncherComponentDelivery::Client::ProgressHandler& onProgress);

} // namespace kw::LauncherComponentBundles

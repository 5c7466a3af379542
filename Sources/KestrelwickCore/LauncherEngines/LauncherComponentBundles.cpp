/*
 * Publishes the launcher component bundles for notifications, filesystem and thread context
 * through a delivery client. Each public function pairs one payload table with its folder name and
 * passes both to a common helper, which checks the request before asking the client to prepare the
 * bundle. The shipped tables take sizes and digests from the build pins, while the paths are
 * written here.
 */
#include "LauncherEngines/LauncherComponentBundles.hpp"

#include "LauncherEngines/LauncherEngineBuildPins.hpp"

namespace kw::LauncherComponentBundles {

namespace {

std::filesystem::path publish(const LauncherComponentDelivery::Client& client, const std::vector<Payload>& payloads,
                              const std::string& folder, const std::filesystem::path& root,
                              const CancellationCheck& isCancelled,
                              const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                              const LauncherComponentDelivery::Client::ProgressHandler& onProgress) {
    // The check's result is not used, so only an exception from it keeps the request from reaching
    // prepareBundle.
    LauncherComponentDelivery::Client::checkBundleRequest(payloads, folder);
    return client.prepareBundle(root, payloads, folder, std::nullopt, isCancelled, validateBeforePublishing,
                                onProgress);
}

} // namespace

const Tables& Tables::shipped() {
    // Built once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid.
    static const Tables tables = [] {
        using namespace LauncherEngines::buildpins;
        Tables t;
        // In each row the first path is the second with the bundle's folder in front:
        // "launcher-notifications-2/wineserver" and "wineserver". A renamed file has to change in
        // both.
        t.notifications = {
            {"launcher-notifications-2/wineserver", "wineserver", notificationServer.bytes, notificationServer.sha256, true},
            {"launcher-notifications-2/advapi32.dll", "advapi32.dll", notificationAdvapi.bytes, notificationAdvapi.sha256,
             false},
        };
        // Both files are named advapi32.dll, so the architecture folder must stay in both paths to
        // keep them apart; each has its own pin, and swapping the two would pair a file with the
        // wrong size and digest.
        t.filesystem = {
            {"launcher-filesystem-1/i386-windows/advapi32.dll", "i386-windows/advapi32.dll", filesystemAdvapi32.bytes,
             filesystemAdvapi32.sha256, false},
            {"launcher-filesystem-1/x86_64-windows/advapi32.dll", "x86_64-windows/advapi32.dll",
             filesystemAdvapi64.bytes, filesystemAdvapi64.sha256, false},
        };
        // The outer braces are the list and the inner ones its single payload.
        t.threadContext = {{"launcher-thread-context-1/x86_64-unix/ntdll.so", "x86_64-unix/ntdll.so",
                            threadContextNtdll.bytes, threadContextNtdll.sha256, true}};
        return t;
    }();
    return tables;
}

// Delivers whatever the caller's tables hold, which need not be the shipped ones. The table and
// the folder constant must belong to the same bundle, since both go into one request.
std::filesystem::path prepareNotifications(const LauncherComponentDelivery::Client& client, const Tables& tables,
                                           const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                           const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                                           const LauncherComponentDelivery::Client::ProgressHandler& onProgress) {
    return publish(client, tables.notifications, notificationsFolder, root, isCancelled, validateBeforePublishing,
                   onProgress);
}

std::filesystem::path prepareFilesystem(const LauncherComponentDelivery::Client& client, const Tables& tables,
                                        const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                        const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                                        const LauncherComponentDelivery::Client::ProgressHandler& onProgress) {
    return publish(client, tables.filesystem, filesystemFolder, root, isCancelled, validateBeforePublishing,
                   onProgress);
}

// Differs from the other two only in its table and folder; cancellation, the veto and progress are
// handed on unchanged, and the path returned is the client's own.
std::filesystem::path prepareThreadContext(const LauncherComponentDelivery::Client& client, const Tables& tables,
                                           const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                           const LauncherComponentDelivery::Client::Veto& validateBeforePublishing,
                                           const LauncherComponentDelivery::Client::ProgressHandler& onProgress) {
    return publish(client, tables.threadContext, threadContextFolder, root, isCancelled, validateBeforePublishing,
                   onProgress);
}

} // namespace kw::LauncherComponentBundles

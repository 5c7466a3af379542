#pragma once

#include "Foundation/LauncherComponentDelivery.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw {

// The pinned download of the engine archive, used only when the application ships none.
struct EngineBootstrapStore {
    LauncherComponentDelivery::Client delivery;
    LauncherComponentDelivery::Payload payload;

    // The engine-archive folder on the update server ("/engine/archives/"); deployment
    // configuration, replaced by setOrigin at start-up (the composition root) or in tests.
    static constexpr char shippedOrigin[] = "https://updates.halvorn.app/engine/archives/";
    static std::string origin();
    static void setOrigin(std::string origin);

    // The store provision() uses: the delivery client on origin() and the pinned payload.
    static EngineBootstrapStore standard();

    // Fetches (or reuses) root/Runtime/Bootstrap/wine11-msync-cp28/HalvornRuntime-2.0.tar.xz and
    // returns it; the delivery client's errors pass through.
    std::filesystem::path prepare(const std::filesystem::path& root,
                                  const std::function<void(const std::string&)>& log) const;
};

// Installs the managed engine into Runtime/HalvornRuntime-2.0 and says whether it is there.
// Blocking; provision() holds the engine lock for its whole run.
struct EngineProvisioner {
    using Log = std::function<void(const std::string& line)>;

    static constexpr char revisionName[] = "wine11-msync-cp28";
    static constexpr char archiveName[] = "HalvornRuntime-2.0.tar.xz";
    static constexpr char checksumName[] = "HalvornRuntime-2.0.tar.xz.sha256";
    static constexpr char markerName[] = ".halvorn-engine-revision";

    static void provision(const Log& log);
    static void provision(const EngineBootstrapStore& bootstrap, const Log& log);

    static bool engineInstalled();
    static std::optional<WineRuntime> provisionedRuntime();
    static std::optional<WineRuntime> developmentRuntime();
    static std::optional<std::filesystem::path> locateChecksum(const std::filesystem::path& archive);
    // The shipped engine archive, looked up where provision() looks for it; none when absent.
    static std::optional<std::filesystem::path> shippedArchive();

    // Where the shipped archive and its sidecar are looked for instead of the application's
    // resources (Runtime/ stays the fallback); none restores the resources. For tests that must
    // not pick up the archive the build ships.
    static void setShippedResourceFolder(std::optional<std::filesystem::path> folder);

    // Executable bin/wine and bin/wineserver, folders lib and share; with requiringRevision the
    // marker must read "wine11-msync-cp28".
    static bool runtimeLayoutIsValid(const std::filesystem::path& root, bool requiringRevision);
    // The engine root inside an extraction folder: its HalvornRuntime-2.0, itself, or its only entry.
    static std::optional<std::filesystem::path> extractedRuntimeRoot(const std::filesystem::path& folder);

private:
    static void provisionWhileLocked(const EngineBootstrapStore& bootstrap, const Log& log);
    static std::string localArchiveChecksum(const std::filesystem::path& archive);
    static void extractAndInstall(const std::filesystem::path& tarball, const std::string& expectedChecksum,
                                  const Log& log);
};

} // namespace kw

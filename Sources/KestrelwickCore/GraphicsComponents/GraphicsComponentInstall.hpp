#pragma once

#include "Foundation/CancellationError.hpp"
#include "Foundation/Vocabulary.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

namespace kw {

// The step an install is in, in the order they happen.
enum class GraphicsComponentInstallStage {
    checking,
    downloading,
    verifying,
    inspectingArchive,
    extracting,
    validating,
    publishing,
    complete,
};

KW_VOCABULARY_TRAITS(GraphicsComponentInstallStage, "GraphicsComponentInstallStage", "checking", "downloading",
                     "verifying", "inspecting-archive", "extracting", "validating", "publishing", "complete")
// Throws DecodingError for any other text.
inline GraphicsComponentInstallStage parseGraphicsComponentInstallStage(const std::string& text) {
    return parse<GraphicsComponentInstallStage>(text);
}
KW_VOCABULARY_JSON(GraphicsComponentInstallStage)

// One progress event of an install: one line for the user.
struct GraphicsComponentInstallProgress {
    GraphicsComponentID componentID = GraphicsComponentID::dxmt;
    GraphicsComponentInstallStage stage = GraphicsComponentInstallStage::checking;
    std::string message;

    bool operator==(const GraphicsComponentInstallProgress&) const = default;
};

namespace GraphicsComponentStore {

using InstallProgressHandler = std::function<void(const GraphicsComponentInstallProgress&)>;
using PublicationVeto = std::function<void()>;

// Brings the pinned component into the store: the cached or downloaded archive is verified
// against its pinned digest, every entry name is checked, it is unpacked into a private staging
// folder in the component's folder, every file is hashed into a receipt, and the staging folder
// replaces the version folder in one atomic step. The result is read back by the status check.
// On any failure the previous version folder is as it was and no staging folder is left.
// Leftovers of replaced copies and of interrupted installs are removed under the lock.
//
// Holds installLock for the whole call (download included); blocking, on the caller's thread.
// Callbacks run on that thread, except the delivery client's download lines for DXMT, which
// come from its transfer. Throws CancellationError when `isCancelled` answers true at a
// checkpoint, GraphicsComponentStoreError, DownloadError, LauncherComponentDelivery's errors,
// ShellError, what validateBeforePublishing throws, and the file system's errors.
GraphicsComponentReceipt install(GraphicsComponentID id, const LauncherComponentDelivery::Client& delivery,
                                 const CancellationCheck& isCancelled = {},
                                 const PublicationVeto& validateBeforePublishing = {},
                                 const InstallProgressHandler& onProgress = {});
// The same with the standard delivery client.
GraphicsComponentReceipt install(GraphicsComponentID id, const CancellationCheck& isCancelled = {},
                                 const PublicationVeto& validateBeforePublishing = {},
                                 const InstallProgressHandler& onProgress = {});

} // namespace GraphicsComponentStore

} // namespace kw

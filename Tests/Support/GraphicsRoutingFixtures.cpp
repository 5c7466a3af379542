/*
 * Puts a component into the store's own folders without a real installation, and turns a thrown
 * exception into text that tests can compare. The payload is written first, then the receipt that
 * describes it.
 */
#include "Support/GraphicsRoutingFixtures.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace kw::test {

namespace {

void writeRoutingFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes can be read back at
    // once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

void installGraphicsComponent(GraphicsComponentID id, const std::string& installedAt) {
    const auto& manifest = GraphicsComponentStore::manifest(id);
    for (const auto& path : manifest.requiredFiles)
        writeRoutingFile(GraphicsComponentStore::payloadPath(id) / path, "bytes of " + path);
    GraphicsComponentReceipt receipt;
    receipt.componentID = id;
    receipt.version = manifest.version;
    receipt.installedAt = installedAt;
    receipt.provenance = manifest.provenance;
    // Computed from the payload folder, so the files must already be there.
    receipt.files = GraphicsComponentStore::fileRecords(GraphicsComponentStore::payloadPath(id));
    writeRoutingFile(GraphicsComponentStore::receiptPath(id), nlohmann::json(receipt).dump(2));
}

std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace kw::test

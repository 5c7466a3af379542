#include "LauncherEngines/ControllerRuntime.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Foundation/SHA256.hpp"
#include "LauncherEngines/LauncherEngineBuildPins.hpp"

#include <sys/stat.h>

namespace kw {

namespace fs = std::filesystem;
using Failure = ControllerRuntimeError;

ControllerRuntimeError::ControllerRuntimeError(Kind kind, const std::string& description, std::string path)
    : Error(description), kind_(kind), path_(std::move(path)) {}
ControllerRuntimeError ControllerRuntimeError::invalidSource(const std::string& path) {
    return {Kind::invalidSource, "The controller update does not match the installed engine: " + path, path};
}
ControllerRuntimeError ControllerRuntimeError::unavailable() {
    return {Kind::unavailable,
            "This application does not contain a verified controller update. Its installed engine was retained."};
}
ControllerRuntimeError ControllerRuntimeError::unsafeLocation() {
    return {Kind::unsafeLocation, "The controller update location is unsafe. The installed engine was retained."};
}
ControllerRuntimeError ControllerRuntimeError::invalidComponent() {
    return {Kind::invalidComponent, "The controller update is missing or damaged. Its previous engine was retained."};
}
ControllerRuntimeError ControllerRuntimeError::invalidReceipt() {
    return {Kind::invalidReceipt, "The controller engine could not be verified. Its previous engine was retained."};
}
ControllerRuntimeError ControllerRuntimeError::changedSource() {
    return {Kind::changedSource, "The engine changed during controller preparation. Close its launchers and try again."};
}
ControllerRuntimeError ControllerRuntimeError::publishFailed() {
    return {Kind::publishFailed, "The controller update could not be saved. Its previous engine was retained."};
}

namespace ControllerRuntime {

namespace {

bool validHash(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

WineRuntime runtimeAt(const fs::path& root) { return {WineRuntime::Kind::wine, root / "bin", root / "bin" / "wine"}; }

nlohmann::json identityJSON(const Identity& identity) {
    return {{"variant", toString(identity.variant)}, {"threadContext", identity.threadContext}};
}

} // namespace

const std::vector<Identity>& Identity::all() {
    static const std::vector<Identity> identities = [] {
        std::vector<Identity> list;
        for (Variant variant : {Variant::base, Variant::notifications, Variant::baseFilesystem,
                                Variant::notificationFilesystem}) {
            list.push_back({variant, false});
            list.push_back({variant, true});
        }
        return list;
    }();
    return identities;
}

Manifest makeManifest(std::int64_t winebusBytes, const std::string& winebusSHA256, std::int64_t sdlBytes,
                      const std::string& sdlSHA256, const Pins& abiPins,
                      const LauncherThreadContextRuntime::Manifest& audited) {
    Manifest manifest;
    for (const auto& identity : Identity::all()) {
        Pins table;
        if (const auto found = audited.variantPins.find(identity.variant); found != audited.variantPins.end())
            table = found->second;
        if (identity.threadContext) table["lib/wine/x86_64-unix/ntdll.so"] = audited.componentSHA256;
        for (const auto& [path, digest] : abiPins) table[path] = digest;
        manifest.sourcePins[identity] = table;
    }
    manifest.payloads = {{winebusPath, winebusBytes, winebusSHA256}, {sdlPath, sdlBytes, sdlSHA256}};
    return manifest;
}

const Pins& controllerABIPins() {
    static const Pins pins = [] {
        using namespace LauncherEngines::buildpins;
        return Pins{{"lib/wine/x86_64-unix/winebus.so", engineWinebus.sha256}};
    }();
    return pins;
}

const std::optional<Manifest>& current() {
    static const std::optional<Manifest> manifest = []() -> std::optional<Manifest> {
        using namespace LauncherEngines::buildpins;
        if (controllerWinebus.sha256.empty() || controllerSDL.sha256.empty()) return std::nullopt;
        return makeManifest(controllerWinebus.bytes, controllerWinebus.sha256, controllerSDL.bytes,
                            controllerSDL.sha256, controllerABIPins(), LauncherThreadContextRuntime::Manifest::audited());
    }();
    return manifest;
}

std::string encode(const Receipt& receipt) {
    nlohmann::json payloads = nlohmann::json::array();
    for (const auto& p : receipt.payloads)
        payloads.push_back({{"path", p.path}, {"byteCount", p.byteCount}, {"sha256", p.sha256}});
    return jsoncoding::encodePrettySorted({{"schemaVersion", receipt.schemaVersion},
                                          {"componentVersion", receipt.componentVersion},
                                          {"identity", identityJSON(receipt.identity)},
                                          {"sourcePins", receipt.sourcePins},
                                          {"payloads", payloads}});
}

Receipt decodeReceipt(std::string_view bytes) {
    const auto json = jsoncoding::parseDocument(bytes);
    jsoncoding::expectObject(json, "");
    Receipt receipt;
    receipt.schemaVersion = jsoncoding::asInt32(jsoncoding::requiredValue(json, "schemaVersion"), "schemaVersion");
    receipt.componentVersion = jsoncoding::requiredString(json, "componentVersion");
    const auto& identity = jsoncoding::requiredValue(json, "identity");
    jsoncoding::expectObject(identity, "identity");
    receipt.identity = {jsoncoding::requiredId<Variant>(identity, "variant"),
                        jsoncoding::requiredBool(identity, "threadContext")};
    receipt.sourcePins = jsoncoding::asStringMap(jsoncoding::requiredValue(json, "sourcePins"), "sourcePins");
    const auto& payloads = jsoncoding::requiredValue(json, "payloads");
    if (!payloads.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, "payloads");
    for (const auto& p : payloads) {
        jsoncoding::expectObject(p, "payloads");
        receipt.payloads.push_back({jsoncoding::requiredString(p, "path"), jsoncoding::requiredInt64(p, "byteCount"),
                                    jsoncoding::requiredString(p, "sha256")});
    }
    return receipt;
}

Receipt expectedReceipt(const Identity& identity, const Manifest& manifest) {
    const auto table = manifest.sourcePins.find(identity);
    if (table == manifest.sourcePins.end()) throw Failure::invalidReceipt();
    for (const char* path : {"bin/wine", "bin/wineserver", "lib/wine/x86_64-unix/ntdll.so", winebusPath})
        if (!table->second.contains(path)) throw Failure::invalidReceipt();
    for (const auto& [path, digest] : table->second)
        if (!validHash(digest)) throw Failure::invalidReceipt();
    if (manifest.payloads.size() != 2 ||
        !((manifest.payloads[0].path == winebusPath && manifest.payloads[1].path == sdlPath) ||
          (manifest.payloads[0].path == sdlPath && manifest.payloads[1].path == winebusPath)))
        throw Failure::invalidReceipt();
    for (const auto& payload : manifest.payloads)
        if (payload.byteCount < 1 || !validHash(payload.sha256)) throw Failure::invalidReceipt();
    return {1, "controller-1", identity, table->second, manifest.payloads};
}

void safePath(const fs::path& path) {
    LauncherEngines::safePath(path, [] { throw Failure::unsafeLocation(); });
}

void directory(const fs::path& path) {
    LauncherEngines::directory(path, [] { throw Failure::unsafeLocation(); });
}

void verifyFiles(const fs::path& root, const Pins& pins) {
    for (const auto& [path, digest] : pins) {
        const fs::path file = root / path;
        LauncherComponentDelivery::Client::checked(file, root);
        if (!fs::is_regular_file(files::status(file)) || sha256::hexOfFile(file) != digest)
            throw Failure::invalidSource(path);
    }
    for (const char* program : {"bin/wine", "bin/wineserver"})
        if (!isExecutableFile(root / program)) throw Failure::invalidSource(program);
}

void verifyPayload(const Payload& payload, const fs::path& root) {
    const fs::path file = root / payload.path;
    LauncherComponentDelivery::Client::checked(file, root);
    std::error_code ec;
    if (!fs::is_regular_file(files::status(file))) throw Failure::invalidComponent();
    const auto size = fs::file_size(file, ec);
    if (ec || static_cast<std::int64_t>(size) != payload.byteCount || sha256::hexOfFile(file) != payload.sha256)
        throw Failure::invalidComponent();
}

LauncherEngines::EngineTree tree(const fs::path& root, const CancellationCheck& isCancelled, bool hashFiles) {
    directory(root);
    return LauncherEngines::engineTree(root, isCancelled, hashFiles, [] { throw Failure::unsafeLocation(); });
}

WineRuntime verify(const fs::path& root, const Identity& identity, const Manifest& manifest) {
    directory(root);
    const Receipt expected = expectedReceipt(identity, manifest);
    const fs::path receiptFile = root / receiptName;
    LauncherComponentDelivery::Client::checked(receiptFile, root);
    try {
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(receiptFile, ec)) || fs::file_size(receiptFile, ec) >= 65'536 || ec)
            throw Failure::invalidReceipt();
        if (decodeReceipt(readRecordFile(receiptFile, 65'535)) != expected) throw Failure::invalidReceipt();
    } catch (const ControllerRuntimeError&) {
        throw;
    } catch (const std::exception&) {
        throw Failure::invalidReceipt();
    }
    Pins pins = expected.sourcePins;
    for (const auto& payload : manifest.payloads) pins[payload.path] = payload.sha256;
    verifyFiles(root, pins);
    for (const auto& payload : manifest.payloads) verifyPayload(payload, root);
    tree(root, {}, false);
    return runtimeAt(root);
}

WineRuntime verifySource(const fs::path& root, const Identity& identity, const Manifests& manifests) {
    if (!manifests.current) throw Failure::unavailable();
    directory(root);
    if (LauncherEngines::anythingAt(root / receiptName) || LauncherEngines::anythingAt(root / sdlPath)) throw Failure::invalidSource(sdlPath);
    verifyFiles(root, expectedReceipt(identity, *manifests.current).sourcePins);
    authenticateContext(root, identity, manifests.threadContext);
    return runtimeAt(root);
}

void authenticateContext(const fs::path& root, const Identity& identity,
                         const LauncherThreadContextRuntime::Manifest& audited) {
    if (identity.threadContext) LauncherThreadContextRuntime::verify(root, identity.variant, audited, audited);
    else LauncherThreadContextRuntime::verifySource(root, identity.variant, audited);
}

fs::path originalRoot(const WineRuntime& runtime) {
    const fs::path root = runtime.binDirectory.parent_path();
    const std::string name = root.filename().string();
    const std::string suffix = "-controller1";
    if (name.size() >= suffix.size() && name.ends_with(suffix))
        return root.parent_path() / name.substr(0, name.size() - suffix.size());
    return root;
}

} // namespace ControllerRuntime
} // namespace kw

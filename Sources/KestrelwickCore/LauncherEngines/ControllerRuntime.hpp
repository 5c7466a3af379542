#pragma once

// Controller clones of a launcher engine: the source engine with the delivered winebus.so and its
// SDL2 library laid over it and a receipt, published beside the source as "<source>-controller1".
// Everything here checks; nothing writes. A clone is never trusted from its receipt alone.

#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "LauncherEngines/EngineTree.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Wine/WineRuntime.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class ControllerRuntimeError : public Error {
public:
    enum class Kind { invalidSource, unavailable, unsafeLocation, invalidComponent, invalidReceipt, changedSource,
                      publishFailed };

    static ControllerRuntimeError invalidSource(const std::string& path);
    static ControllerRuntimeError unavailable();
    static ControllerRuntimeError unsafeLocation();
    static ControllerRuntimeError invalidComponent();
    static ControllerRuntimeError invalidReceipt();
    static ControllerRuntimeError changedSource();
    static ControllerRuntimeError publishFailed();

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }

private:
    ControllerRuntimeError(Kind kind, const std::string& description, std::string path = {});
    Kind kind_;
    std::string path_;
};

namespace ControllerRuntime {

using Pins = std::map<std::string, std::string>;
using Variant = LauncherThreadContextRuntime::Variant; // the same four values

struct Identity {
    Variant variant = Variant::base;
    bool threadContext = false;

    auto operator<=>(const Identity&) const = default;
    static const std::vector<Identity>& all();
};

struct Payload {
    std::string path;
    std::int64_t byteCount = 0;
    std::string sha256;
    bool operator==(const Payload&) const = default;
};

struct Manifest {
    std::map<Identity, Pins> sourcePins;
    std::vector<Payload> payloads; // winebus.so, then libSDL2-2.0.0.dylib

    bool operator==(const Manifest&) const = default;
};

inline constexpr char winebusPath[] = "lib/wine/x86_64-unix/winebus.so";
inline constexpr char sdlPath[] = "lib/external/libSDL2-2.0.0.dylib";
inline constexpr char receiptName[] = ".halvorn-controller-runtime.json";

// The source tables of every identity from the audited thread-context manifest, with the
// controller ABI pins laid over them, and the two payloads.
Manifest makeManifest(std::int64_t winebusBytes, const std::string& winebusSHA256, std::int64_t sdlBytes,
                      const std::string& sdlSHA256, const Pins& controllerABIPins,
                      const LauncherThreadContextRuntime::Manifest& audited);

// What this build ships (compiled defaults from the build): none when the build has no verified
// controller update.
const std::optional<Manifest>& current();
const Pins& controllerABIPins();

struct Receipt {
    int schemaVersion = 1;
    std::string componentVersion;
    Identity identity;
    Pins sourcePins;
    std::vector<Payload> payloads;
    bool operator==(const Receipt&) const = default;
};
std::string encode(const Receipt& receipt);
Receipt decodeReceipt(std::string_view bytes); // DecodingError

// Where the manifests come from; tests pass their own.
struct Manifests {
    std::optional<Manifest> current = ControllerRuntime::current();
    LauncherThreadContextRuntime::Manifest threadContext = LauncherThreadContextRuntime::Manifest::audited();
};

Receipt expectedReceipt(const Identity& identity, const Manifest& manifest);
void safePath(const std::filesystem::path& path);
void directory(const std::filesystem::path& path);
void verifyFiles(const std::filesystem::path& root, const Pins& pins);
void verifyPayload(const Payload& payload, const std::filesystem::path& root);
LauncherEngines::EngineTree tree(const std::filesystem::path& root, const CancellationCheck& isCancelled,
                                 bool hashFiles);

WineRuntime verify(const std::filesystem::path& root, const Identity& identity, const Manifest& manifest);
WineRuntime verifySource(const std::filesystem::path& root, const Identity& identity,
                         const Manifests& manifests = {});
void authenticateContext(const std::filesystem::path& root, const Identity& identity,
                         const LauncherThreadContextRuntime::Manifest& audited =
                             LauncherThreadContextRuntime::Manifest::audited());
// The source folder of a "-controller1" clone; any other engine's own folder.
std::filesystem::path originalRoot(const WineRuntime& runtime);

} // namespace ControllerRuntime
} // namespace kw

namespace kw::ControllerRuntime {

// Makes, verifies and publishes the clone of `sourceRoot` at `destination`, or verifies one that
// exists. `validateBeforePublishing` is the caller's last-moment condition (run before the clone
// and before the publish); `authenticateSource` checks the source folder each time it is checked.
WineRuntime prepare(const std::filesystem::path& sourceRoot, const std::filesystem::path& componentRoot,
                    const std::filesystem::path& destination, const Identity& identity, const Manifest& manifest,
                    const CancellationCheck& isCancelled, const std::function<void()>& validateBeforePublishing,
                    const std::function<void(const std::filesystem::path&)>& authenticateSource,
                    const std::function<void(const std::string&)>& onProgress);
// The form callers use: the shipped manifest (unavailable without one) and the thread-context check.
WineRuntime prepare(const std::filesystem::path& sourceRoot, const std::filesystem::path& componentRoot,
                    const std::filesystem::path& destination, const Identity& identity,
                    const CancellationCheck& isCancelled, const std::function<void()>& validateBeforePublishing,
                    const std::function<void(const std::string&)>& onProgress, const Manifests& manifests = {});

// The delivered bundle "Controller-1" derived from a manifest (empty without one).
std::vector<LauncherComponentDelivery::Payload> bundle(const std::optional<Manifest>& manifest);

// Has the activator attest a bottle's restored baseline on a controller clone, after checking twice
// that the clone verifies and is exactly `runtime`.
void attestRestoredBaseline(const Bottle& bottle, const WineRuntime& runtime, const Identity& identity,
                            const GraphicsStackActivator::IdleCheck& isBottleIdle,
                            const GraphicsStackActivator::BindingCheck& validateBindingBeforeMutation,
                            const Manifests& manifests = {});

} // namespace kw::ControllerRuntime

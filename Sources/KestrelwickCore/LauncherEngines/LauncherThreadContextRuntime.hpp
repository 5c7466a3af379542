#pragma once

// Thread-context copies of a launcher engine: a clone of a verified launcher engine in which only
// lib/wine/x86_64-unix/ntdll.so is the delivered thread-context build, with a receipt. Checked
// against a manifest compiled into the program (tests pass their own), never against run-time
// data. Stateless; every call blocks on the caller's thread.

#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

class LauncherThreadContextError : public Error {
public:
    enum class Kind { invalidSource, unsafeLocation, invalidComponent, invalidReceipt, changedClone, publishFailed };

    static LauncherThreadContextError invalidSource(const std::string& path);
    static LauncherThreadContextError unsafeLocation();
    static LauncherThreadContextError invalidComponent();
    static LauncherThreadContextError invalidReceipt();
    static LauncherThreadContextError changedClone();
    static LauncherThreadContextError publishFailed();

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; } // invalidSource

private:
    LauncherThreadContextError(Kind kind, const std::string& description, std::string path = {});
    Kind kind_;
    std::string path_;
};

namespace LauncherThreadContextRuntime {

using Pins = std::map<std::string, std::string>;

enum class Variant { base, notifications, baseFilesystem, notificationFilesystem };
enum class Revision { tc1, tc2 };
int number(Revision revision);
const std::vector<Revision>& supportedRevisions();

struct Manifest {
    Revision revision = Revision::tc1;
    std::map<Variant, Pins> variantPins;
    std::string componentSHA256;
    std::int64_t componentByteCount = 0;

    bool operator==(const Manifest&) const = default;

    // The tc1 manifest of this build (compiled defaults from the build).
    static const Manifest& tc1();
    // What sources and existing copies are checked against: tc1.
    static const Manifest& audited();
};

// Builds a tc1 manifest from the pin tables of the engines the copies start from: the base table
// plus the engine's own Windows-side modules, the notification engine's changes and the
// filesystem component's replacements.
Manifest makeManifest(const Pins& runtimePins, const Pins& ownWindowsModules, const Pins& notificationPins,
                      const Pins& filesystemPins, const std::string& componentSHA256, std::int64_t componentByteCount);

struct Receipt {
    int schemaVersion = 1;
    std::string componentVersion;
    Variant variant = Variant::base;
    Pins sourcePins;
    Pins runtimePins;

    bool operator==(const Receipt&) const = default;
};
inline constexpr char receiptName[] = ".halvorn-thread-context-runtime.json";
std::string encode(const Receipt& receipt);    // pretty, sorted keys, "/" escaped
Receipt decodeReceipt(std::string_view bytes); // DecodingError

WineRuntime verifySource(const std::filesystem::path& root, Variant variant,
                         const Manifest& audited = Manifest::audited());
WineRuntime verify(const std::filesystem::path& root, Variant variant, const Manifest& manifest,
                   const Manifest& audited = Manifest::audited());
std::pair<Revision, WineRuntime> verifiedRevision(const std::filesystem::path& root, Variant variant,
                                                  const Manifest& tc1 = Manifest::tc1());

WineRuntime prepare(const std::filesystem::path& sourceRoot, const std::filesystem::path& componentRoot,
                    const std::filesystem::path& destination, Variant variant, const Manifest& manifest,
                    const std::optional<Manifest>& sourceManifest, const CancellationCheck& isCancelled,
                    const std::function<void()>& validateBeforePublishing,
                    const std::function<void(const std::string&)>& onProgress,
                    const Manifest& audited = Manifest::audited());

void attestRestoredBaseline(const Bottle& bottle, const WineRuntime& runtime, Variant variant, bool isSource,
                            Revision revision, const GraphicsStackActivator::IdleCheck& isBottleIdle,
                            const GraphicsStackActivator::BindingCheck& validateBindingBeforeMutation,
                            const Manifest& tc1 = Manifest::tc1());

} // namespace LauncherThreadContextRuntime

KW_VOCABULARY_TRAITS(LauncherThreadContextRuntime::Variant, "LauncherThreadContextRuntime.Variant", "base",
                     "notifications", "baseFilesystem", "notificationFilesystem")

} // namespace kw

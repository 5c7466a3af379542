#pragma once

// Journaled replacement of a launcher bottle's advapi32.dll modules by the filesystem engine's
// verified ones, committed together with the bottle's engine binding, and recovery of a
// replacement an earlier process left unfinished. Stateless; every call blocks on the caller's
// background thread and throws on failure.

#include "Foundation/Error.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw::LauncherFileSecurity {

// One replaceable module.
struct Component {
    std::string architecture;     // "i386-windows" or "x86_64-windows"
    std::string windowsDirectory; // "syswow64" or "system32"
    std::string sha256;           // the replacement's pinned digest
    std::set<std::string> recognized; // digests of the bottle's own module that may be replaced

    bool operator==(const Component&) const = default;
};

// One replaced module in a journal; every key is required.
struct Change {
    std::string architecture;
    std::string target;      // "drive_c/windows/<folder>/advapi32.dll"
    std::string previous;    // digest before
    std::string replacement; // digest after

    bool operator==(const Change&) const = default;
};

// The record of one unfinished replacement (".halvorn-compatibility/launcher-filesystem-1/pending.json").
struct Journal {
    std::vector<Change> changes;
    std::optional<std::string> oldMetadata; // raw bytes of kestrelwick.json; stored as Base64
    std::string nextRuntime;                // wine executable of the engine being bound
    std::optional<bool> metadataConflict;

    bool operator==(const Journal&) const = default;
};

void to_json(nlohmann::json& json, const Change& value);
void from_json(const nlohmann::json& json, Change& value);
void to_json(nlohmann::json& json, const Journal& value);
void from_json(const nlohmann::json& json, Journal& value);

// The compact stored form and its reader (DecodingError on anything else, bad Base64 included).
std::string encode(const Journal& journal);
Journal decodeJournal(std::string_view bytes);

// Raised when the bottle's metadata changes, or the caller refuses it, while a rollback runs.
class MetadataOwnershipConflict : public Error {
public:
    MetadataOwnershipConflict()
        : Error("The launcher's settings changed while its filesystem update was being undone. Its files and "
                "recovery checkpoint were retained.") {}
};

// The modules and their pins: the i386 row first. Built from `pins` (compiled defaults from the
// build; tests pass their own).
struct ComponentPins {
    std::string i386SHA256;
    std::string x86_64SHA256;
    std::set<std::string> i386Recognized;
    std::set<std::string> x86_64Recognized; // a stock module and the notification engine's
};
const ComponentPins& shippedPins();
std::vector<Component> components(const ComponentPins& pins = shippedPins());
// "lib/wine/<architecture>/advapi32.dll" -> sha256 for every component.
std::map<std::string, std::string> runtimePins(const std::vector<Component>& components);

inline constexpr std::uintmax_t metadataLimitBytes = 65'536;
inline constexpr char checkpointFolder[] = ".halvorn-compatibility/launcher-filesystem-1";
inline constexpr char stagedFilePrefix[] = ".halvorn-filesystem-";

using ActivityCheck = std::function<bool()>;
using Veto = std::function<void()>;
using MetadataVeto = std::function<void(const std::optional<std::string>& metadata)>;

// The delivery client's confinement check, then a regular file (not a link).
void regular(const std::filesystem::path& file, const std::filesystem::path& beneath);

// Rolls a journaled replacement back: modules in reverse order, then the metadata.
void restore(const Journal& journal, const Bottle& bottle, const WineRuntime& runtime,
             const std::vector<Component>& components, const std::filesystem::path& checkpoint,
             const ActivityCheck& isActive, const MetadataVeto& validateMetadataBeforeRollback = {});

// Rolls back what an earlier process left unfinished; nothing to do without a journal.
void recoverPending(const Bottle& bottle, const std::vector<WineRuntime>& runtimes,
                    const std::vector<Component>& components, const ActivityCheck& isActive,
                    const Veto& validateBeforeCommit);

// Replaces the bottle's modules by `runtime`'s and commits the binding, as one transaction.
void prepare(const Bottle& bottle, const WineRuntime& runtime, const std::vector<Component>& components,
             const ActivityCheck& isActive, const Veto& validateBeforeCommit,
             const MetadataVeto& validateMetadataBeforeRollback, const Veto& commitBinding);

// Whether a replacement's journal is waiting for recovery in the bottle.
bool hasPending(const Bottle& bottle);

// Removes what a killed transaction left in the bottle's system32 and syswow64: staged module
// files (".halvorn-filesystem-<UUID>"), the atomic writer's temporaries of them and of the module
// itself (".advapi32.dll.tmp-<hex>"); those exact names only, and only files no writer holds. Call
// only where no transaction of the bottle can run (under the workspace operation lock). Never throws.
void removeStaleStagedFiles(const Bottle& bottle);

} // namespace kw::LauncherFileSecurity

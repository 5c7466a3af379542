/*
 * Builds a health report for one launcher environment and converts such reports to and from JSON.
 * An inspection first settles the app version fields, then whether the data root is the expected
 * one, then whether the record and its paths hold up; a failure of either of the last two ends it
 * with a single blocked check. Otherwise the remaining checks are appended in a fixed order, each
 * catching its own failures and turning them into a level and a text. Export and repair read the
 * finished list: the blocker test looks at levels, and the repair list gathers the components
 * attached to failed graphics checks.
 */
#include "LauncherDiagnostics/LauncherHealth.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Downloader.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Platform/DiskSpace.hpp"

#include <algorithm>

namespace kw {

namespace fs = std::filesystem;
using jsoncoding::json;

namespace {

// Four times 1024 cubed, that is 4 GiB. The comparison is strict, so exactly 4,294,967,296 free
// bytes still pass.
constexpr std::uint64_t storageThresholdBytes = 4'294'967'296ULL;

// Empty text is refused explicitly, since all_of is true for an empty range. Only ASCII 0 to 9
// count, whatever the locale.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `repair` is passed only where a reinstall of that component can help; it is what later puts the
// component on the repair list.
LauncherHealthCheck check(std::string id, LauncherCheckLevel level, std::string title, std::string detail,
                          std::optional<GraphicsComponentID> repair = std::nullopt) {
    return {std::move(id), level, std::move(title), std::move(detail), repair};
}

// Returns the text and sets `level` through the reference, so the two always belong together. A
// helper that is absent or can still be prepared is a warning, not a blocker.
std::string rockstarDetail(LauncherHelperStateKind kind, LauncherCheckLevel& level) {
    switch (kind) {
    case LauncherHelperStateKind::notInstalled:
        level = LauncherCheckLevel::warning;
        return "Social Club is not installed yet. The official launcher updater may install it.";
    case LauncherHelperStateKind::vendorOriginal:
    case LauncherHelperStateKind::legacyManaged:
        level = LauncherCheckLevel::warning;
        return "Recognized version. The adapter will be prepared when this idle environment is next launched.";
    case LauncherHelperStateKind::currentManaged:
        level = LauncherCheckLevel::passed;
        return "The verified adapter and preserved vendor helper are ready. Sign-in rendering requires separate "
               "testing.";
    // Both kinds leave the switch for the blocked result below, as would a value the switch does
    // not name.
    case LauncherHelperStateKind::unknown:
    case LauncherHelperStateKind::incomplete:
        break;
    }
    level = LauncherCheckLevel::blocked;
    return "The helper is unrecognized or incomplete. Automatic replacement is blocked pending developer review.";
}

json checkJSON(const LauncherHealthCheck& value) {
    json out = json::object();
    out["id"] = value.id;
    out["level"] = toString(value.level);
    out["title"] = value.title;
    out["detail"] = value.detail;
    // The key is left out when there is no component to repair, and `decodeCheck` reads it back as
    // an optional value.
    if (value.repairComponent) out["repairComponent"] = toString(*value.repairComponent);
    return out;
}

// Counterpart of `checkJSON`. All keys but repairComponent are required, so a check that lacks one
// fails the decoding of the whole report.
LauncherHealthCheck decodeCheck(const json& value) {
    jsoncoding::expectObject(value, "checks");
    LauncherHealthCheck out;
    out.id = jsoncoding::requiredString(value, "id");
    out.level = jsoncoding::requiredId<LauncherCheckLevel>(value, "level");
    out.title = jsoncoding::requiredString(value, "title");
    out.detail = jsoncoding::requiredString(value, "detail");
    out.repairComponent = jsoncoding::optionalId<GraphicsComponentID>(value, "repairComponent");
    return out;
}

// The engine, prefix and executable checks, and the rest of the full report.
void appendChecks(LauncherHealthReport& report, const LauncherWorkspace& workspace, const LauncherEntry& entry,
                  const Bottle& bottle, const LauncherHealthSources& sources) {
    auto& checks = report.checks;
    // Can be stated as passed without a test here, because `inspect` returns early when the root,
    // record or environment paths fail.
    checks.push_back(check("isolation", LauncherCheckLevel::passed, "Environment isolation",
                           "The record and environment paths are inside this Halvorn installation's data."));

    // Narrower than being a legacy Epic record: the record must also name its old engine. It
    // chooses the wording below, while the verification method depends on `isLegacyEpic` alone.
    const bool keepsLegacyEngine = entry.isLegacyEpic() && entry.legacyRuntimeBin.has_value();
    bool engineVerified = true;
    // A legacy Epic environment is verified through the engine its bottle is bound to; other
    // launchers are verified through the shared base engine and its expected pins.
    try {
        if (entry.isLegacyEpic())
            (void)workspace.boundRuntime(bottle);
        else
            (void)workspace.verifiedRuntime(workspace.root() / LauncherWorkspace::baseRuntimeFolder,
                                            workspace.expectedRuntimePins());
    } catch (const std::exception&) {
        engineVerified = false;
    }
    if (!engineVerified)
        checks.push_back(check("runtime", LauncherCheckLevel::blocked, "Wine 11 CP28",
                               "The engine is missing or failed verification. Repair the engine before launching."));
    else if (keepsLegacyEngine)
        checks.push_back(check("runtime", LauncherCheckLevel::passed, "Existing Epic engine",
                               "The original Epic environment keeps its recorded Wine and wineserver."));
    else
        checks.push_back(check("runtime", LauncherCheckLevel::passed, "Wine 11 CP28",
                               "Wine, wineserver and ntdll match their verified checksums."));

    // Three outcomes: a missing bottle is blocked, an existing one with a verified engine has its
    // binding tested, and an existing one with a failed engine gets no prefix check, as the
    // runtime check already blocks.
    const bool bottleExists = bottle.exists();
    if (!bottleExists) {
        checks.push_back(check("prefix", LauncherCheckLevel::blocked, "Windows environment",
                               "The environment is not initialized. Continue with launcher installation."));
    } else if (engineVerified) {
        // For a legacy Epic record this repeats the call made above. For the others it is the
        // first look at the bottle's own binding, since only the base engine was verified before.
        bool bound = true;
        try {
            (void)workspace.boundRuntime(bottle);
        } catch (const std::exception&) {
            bound = false;
        }
        if (!bound)
            checks.push_back(check("prefix", LauncherCheckLevel::blocked, "Environment engine binding",
                                   "The binding is missing or points to a different engine. The environment is not "
                                   "migrated automatically."));
        else
            checks.push_back(check("prefix", LauncherCheckLevel::passed, "Environment engine binding",
                                   keepsLegacyEngine ? "The environment keeps its recorded Wine and wineserver."
                                                     : "The environment uses its verified Wine and wineserver."));
    }

    // Stays false unless the path is accepted, the file is regular and the EXE test passes, so an
    // unselected, missing or malformed file ends in the same blocked check.
    bool executableUsable = false;
    if (entry.executable) {
        try {
            const fs::path file = workspace.executableURL(*entry.executable, entry);
            std::error_code ec;
            // The path's own type is read without following links, so a symbolic link to a valid
            // EXE is not accepted.
            if (fs::symlink_status(file, ec).type() == fs::file_type::regular) {
                Downloader::validatePortableExecutable(file, 128);
                executableUsable = true;
            }
        } catch (const std::exception&) {
            executableUsable = false;
        }
    }
    if (executableUsable)
        checks.push_back(check("executable", LauncherCheckLevel::passed, "Executable",
                               "The selected file exists and has the Windows EXE format. Compatibility requires "
                               "separate testing."));
    else
        checks.push_back(check("executable", LauncherCheckLevel::blocked, "Executable",
                               "The file is missing, unselected or not a valid EXE. Choose it in Options or run the "
                               "installer again."));

    // Added only when the flag is set; a finished installation gets no line of its own.
    if (entry.installationPending)
        checks.push_back(check("installation", LauncherCheckLevel::warning, "Incomplete installation",
                               "The previous installation did not finish. Existing files are preserved; the installer "
                               "can be retried."));

    // One check per required component. The path test comes first, because the store's status is
    // worth reading only if the component's folders stay inside the installation.
    for (const auto component : LauncherWorkspace::requiredComponents(entry)) {
        const auto& manifest = GraphicsComponentStore::manifest(component);
        const std::string id = "graphics-" + toString(component);
        const std::string title = manifest.displayName + " \u00b7 " + manifest.version;
        bool pathsStay = true;
        try {
            workspace.validateComponentPaths(component);
        } catch (const std::exception&) {
            pathsStay = false;
        }
        if (!pathsStay) {
            // No component is attached here, so this failure blocks without being offered for
            // repair.
            checks.push_back(check(id, LauncherCheckLevel::blocked, title,
                                   "The component path leaves this Halvorn installation. Automatic repair is blocked."));
            continue;
        }
        // Starts as invalid and returns to it on a thrown failure, so a status that cannot be read
        // is treated like a failed verification and can be repaired.
        GraphicsComponentStatus::Kind status = GraphicsComponentStatus::Kind::invalid;
        try {
            status = GraphicsComponentStore::status(component).kind();
        } catch (const std::exception&) {
            status = GraphicsComponentStatus::Kind::invalid;
        }
        switch (status) {
        case GraphicsComponentStatus::Kind::installed:
            checks.push_back(check(id, LauncherCheckLevel::passed, title,
                                   "The installation receipt and all component files passed verification."));
            break;
        case GraphicsComponentStatus::Kind::invalid:
            // Attaching the component is what makes `repairableComponents` return it; the missing
            // case below does the same.
            checks.push_back(check(id, LauncherCheckLevel::blocked, title,
                                   "The receipt or files failed verification. Repair uses the exact verified version.",
                                   component));
            break;
        case GraphicsComponentStatus::Kind::notInstalled:
            checks.push_back(check(id, LauncherCheckLevel::blocked, title,
                                   "A graphics component required by this launcher is missing. Use the repair action "
                                   "below.",
                                   component));
            break;
        }
    }

    if (entry.kind == LauncherKind::rockstar && bottleExists) {
        // These starting values are also the answer when no helper source was supplied: blocked,
        // with the text that it could not be verified.
        LauncherCheckLevel level = LauncherCheckLevel::blocked;
        std::string detail = "The helper could not be verified. Its files are unchanged.";
        try {
            if (sources.rockstarHelper) detail = rockstarDetail(sources.rockstarHelper(bottle).kind, level);
        } catch (const std::exception&) {
            // Both values are set again so that a failure cannot leave a level and a text from
            // different outcomes.
            level = LauncherCheckLevel::blocked;
            detail = "The helper could not be verified. Its files are unchanged.";
        }
        checks.push_back(check("rockstar-helper", level, "Rockstar sign-in helper", detail));
    }

    // Three states are kept apart: unknown, below the threshold, and enough. The first two are
    // warnings, so storage alone does not block a launcher.
    std::optional<std::uint64_t> free;
    try {
        free = sources.freeSpace ? sources.freeSpace(workspace.root()) : platform::freeDiskSpaceBytes(workspace.root());
    } catch (const std::exception&) {
        free.reset();
    }
    if (!free)
        checks.push_back(check("storage", LauncherCheckLevel::warning, "Available space",
                               "Available space could not be determined. Check it before installing."));
    else if (*free < storageThresholdBytes)
        checks.push_back(check("storage", LauncherCheckLevel::warning, "Available space",
                               "Less than 4 GB is available. Free space before another installation or update."));
    else
        checks.push_back(check("storage", LauncherCheckLevel::passed, "Available space",
                               "At least 4 GB is available. Games and updates may need considerably more space."));

    bool active = true; // the in-use check fails closed
    try {
        active = sources.isActive ? sources.isActive(bottle) : LauncherUninstallActivity::isActive(bottle);
    } catch (const std::exception&) {
        active = true;
    }
    if (active)
        checks.push_back(check("activity", LauncherCheckLevel::warning, "Windows processes",
                               "Windows processes are running. Stop them before installing or changing graphics. "
                               "Process activity does not confirm a visible window."));
    else
        checks.push_back(check("activity", LauncherCheckLevel::passed, "Windows processes", "The environment is stopped."));

    // Added without a condition, so a report that reaches this point holds at least one warning
    // even when all else passed.
    checks.push_back(check("manual-qa", LauncherCheckLevel::warning, "Sign-in and games",
                           "This check does not verify sign-in rendering, account access or gameplay. Test these "
                           "steps in the launcher."));
}

} // namespace

// Accepts three dot-separated numbers, the marker, and a final number. In "1.2.3-duro.4" the
// marker is found at index 5, the text after its six characters is "4", and the part before it
// splits into 1, 2 and 3. "1.2-duro.4" has two parts and is refused.
bool isReportableAppVersion(std::string_view text) {
    const auto suffix = text.find("-duro.");
    if (suffix == std::string_view::npos || !allDigits(text.substr(suffix + 6))) return false;
    const std::string_view numbers = text.substr(0, suffix);
    // Walks from dot to dot. An empty part fails the digit test, so "1..3" and a trailing dot are
    // refused before the parts are counted.
    std::size_t start = 0;
    int parts = 0;
    while (true) {
        const auto dot = numbers.find('.', start);
        const auto part = numbers.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!allDigits(part)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

// One to twelve digits; empty text already fails the digit test.
bool isReportableAppBuild(std::string_view text) { return allDigits(text) && text.size() <= 12; }

// Warnings do not count. An empty list of checks gives false.
bool LauncherHealthReport::hasBlockers() const {
    return std::any_of(checks.begin(), checks.end(),
                       [](const LauncherHealthCheck& check) { return check.level == LauncherCheckLevel::blocked; });
}

// Keeps the order of the checks and does not remove duplicates.
std::vector<GraphicsComponentID> LauncherHealthReport::repairableComponents() const {
    std::vector<GraphicsComponentID> out;
    for (const auto& check : checks)
        if (check.repairComponent) out.push_back(*check.repairComponent);
    return out;
}

// A report that ended early has no launcher kind and is named with the word "launcher" instead.
std::string LauncherHealthReport::defaultExportFileName() const {
    return "Halvorn-" + (launcherKind ? toString(*launcherKind) : std::string("launcher")) + "-health.json";
}

// Optional fields are left out when unset rather than written as null. Blockers and repairable
// components are not stored, as both can be worked out from the checks.
std::string LauncherHealthReport::json() const {
    jsoncoding::json out = jsoncoding::json::object();
    out["id"] = id;
    out["schemaVersion"] = schemaVersion;
    out["checkedAt"] = iso8601::format(checkedAt);
    if (appVersion) out["appVersion"] = *appVersion;
    if (appBuild) out["appBuild"] = *appBuild;
    if (launcherKind) out["launcherKind"] = toString(*launcherKind);
    if (graphics) out["graphics"] = toString(*graphics);
    out["checks"] = jsoncoding::json::array();
    for (const auto& check : checks) out["checks"].push_back(checkJSON(check));
    return jsoncoding::encodePrettySorted(out);
}

// Reads the fields that `json` writes and throws at the first one that is missing or of the wrong
// form. Unset optional fields stay empty, so a report that ended early can be read back too.
LauncherHealthReport LauncherHealthReport::decode(std::string_view text) {
    const auto document = jsoncoding::parseDocument(text);
    jsoncoding::expectObject(document, "");
    LauncherHealthReport out;
    out.id = jsoncoding::requiredString(document, "id");
    out.schemaVersion = jsoncoding::asInt32(jsoncoding::requiredValue(document, "schemaVersion"), "schemaVersion");
    const auto date = iso8601::parse(jsoncoding::requiredString(document, "checkedAt"));
    // The parser signals a bad date with an empty result, which is turned into a decoding error
    // that names the field.
    if (!date) throw DecodingError(DecodingError::Case::dataCorrupted, "checkedAt", "an ISO 8601 date");
    out.checkedAt = *date;
    out.appVersion = jsoncoding::optionalString(document, "appVersion");
    out.appBuild = jsoncoding::optionalString(document, "appBuild");
    out.launcherKind = jsoncoding::optionalId<LauncherKind>(document, "launcherKind");
    out.graphics = jsoncoding::optionalId<GraphicsStack>(document, "graphics");
    const auto& checks = jsoncoding::requiredValue(document, "checks");
    // Tested before the loop, so a wrong type is reported for the list itself and not for one of
    // its elements.
    if (!checks.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, "checks", "an array");
    for (const auto& value : checks) out.checks.push_back(decodeCheck(value));
    return out;
}

// The caller gets a report even for a broken environment: path, record and engine failures become
// blocked checks instead of exceptions.
LauncherHealthReport inspect(const LauncherWorkspace& workspace, const std::string& id,
                             const LauncherHealthSources& sources) {
    LauncherHealthReport report;
    report.id = id;
    report.checkedAt = sources.now ? sources.now() : std::chrono::system_clock::now();
    // A missing source and one that throws both give no value, so a version that cannot be read
    // just leaves its field out.
    const auto lookup = [&](const char* key) -> std::optional<std::string> {
        try {
            return sources.info ? sources.info(key) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // Text that does not match the expected pattern is dropped, which keeps arbitrary strings out
    // of an exported report.
    if (auto version = lookup(shortVersionInfoKey); version && isReportableAppVersion(*version))
        report.appVersion = std::move(version);
    if (auto build = lookup(buildVersionInfoKey); build && isReportableAppBuild(*build)) report.appBuild = std::move(build);

    // Two conditions must hold: the root passes validation, and it is the app's own support folder
    // once both paths are standardized. A throw from either side counts as not owned.
    bool owned = false;
    try {
        workspace.validateRoot();
        owned = standardized(workspace.root()) == standardized(KWPaths::appSupport());
    } catch (const std::exception&) {
        owned = false;
    }
    if (!owned) {
        // Nothing about the launcher has been read yet, so the report carries the id, the time and
        // any version fields along with this one check.
        report.checks = {check("isolation", LauncherCheckLevel::blocked, "Environment isolation",
                               "The data directory is not owned by this Halvorn installation. Operations are blocked.")};
        return report;
    }

    std::optional<LauncherEntry> entry;
    Bottle bottle;
    try {
        workspace.validateRoot();
        LauncherEntry decoded = decodeLauncherEntry(readRecordFile(workspace.entryFile(id)));
        // A record whose stored id differs leaves `entry` empty, with the same result as a thrown
        // failure.
        if (decoded.id == id) {
            workspace.validate(decoded);
            bottle = workspace.bottle(decoded);
            // The managed files are judged with the knowledge of whether this bottle retains a
            // legacy engine.
            const bool retained = workspace.retainedLegacyRuntime(bottle).has_value();
            workspace.validateManagedFiles(bottle, retained);
            // Assigned last, so a filled `entry` means that all validations above passed and
            // `bottle` belongs to it.
            entry = std::move(decoded);
        }
    } catch (const std::exception&) {
        entry.reset();
    }
    if (!entry) {
        report.checks = {check("isolation", LauncherCheckLevel::blocked, "Environment record or path",
                               "The record is missing, corrupt or points outside its environment. Nothing is "
                               "overwritten automatically.")};
        return report;
    }

    report.launcherKind = entry->kind;
    // An Epic record is reported as dxmt even if its graphics field holds another stack; other
    // kinds report the field itself.
    report.graphics = entry->kind == LauncherKind::epic ? GraphicsStack::dxmt : entry->graphics;
    // The report is filled by reference, so checks appended before an unexpected failure are still
    // returned.
    try {
        appendChecks(report, workspace, *entry, bottle, sources);
    } catch (const std::exception&) {
        // Every step above catches its own failures; an inspection never throws.
    }
    return report;
}

} // namespace kw

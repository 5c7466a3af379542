/*
 * Backs a form that runs one Windows program inside a chosen bottle, from listing what is on the
 * disk to showing the program's output and exit code. Slow work goes through async(): a worker job
 * uses copies of the ports and inputs, and a second handler stores the outcome in the model and
 * publishes it. loadLocalOptionsIfNeeded() has to come first, because until it has filled the
 * bottle and runtime lists formIssue() blocks a run. Changing the bottle reads its runtime binding
 * again, while run() turns the form into a spec and follows the process through line, exit and
 * start callbacks. Answers can arrive late, so binding reads and file checks are started through
 * their own trackers, and callbacks of a run compare launchToken_.
 */
#include "CustomCommand/CustomCommandViewModel.hpp"

#include "Bottles/BottleManager.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/UnicodeText.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "LauncherOperations/StandardLauncherWorkspace.hpp"
#include "ManagedSessions/CustomCommandRunner.hpp"
#include "Services/HostServices.hpp"
#include "State/ErrorText.hpp"
#include "Steam/EngineSwitcher.hpp"

#include <algorithm>
#include <tuple>
#include <QRegularExpression>

#include <mutex>
#include <utility>

namespace kw::app {

namespace {

constexpr const char* customCommandLogPrefix = "custom-command-";
// Shared by the graphics stack labels and the MoltenVK source labels. The dash is not ASCII, so
// the text has to go through fromUtf8 when it is joined to a QString.
constexpr const char* componentMissingSuffix = " \u2014 component not installed";

// The components whose status discovery reads. An id that componentInstalled() is asked about must
// be in this list, since a component without a recorded status counts as not installed.
const std::vector<GraphicsComponentID>& everyCommandComponent() {
    static const std::vector<GraphicsComponentID> ids{GraphicsComponentID::dxmt, GraphicsComponentID::dxvk,
                                                      GraphicsComponentID::dxvkMacOS, GraphicsComponentID::vkd3dProton,
                                                      GraphicsComponentID::moltenVK};
    return ids;
}

QString commandText(const std::string& text) { return QString::fromStdString(text); }

// Used both by formIssue() before a start and by runRefusalText() after a refused one, so the same
// condition reads the same in both places.
constexpr char stackNotInstalledText[] =
    "Install or repair the selected graphics stack in a game's Graphics settings first.";

// A start the runner refused, as the sheet says it. A stack whose component is missing reads as
// the form says it when it can tell: the plan's own sentence names a game and, for a stack that is
// its own component, names it twice.
QString runRefusalText(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr can be examined. Plan errors of another
    // kind, and exceptions of other types, fall out of the try block to the general text below.
    try {
        std::rethrow_exception(error);
    } catch (const GraphicsStackSessionPlanError& refusal) {
        if (refusal.kind() == GraphicsStackSessionPlanError::Kind::componentNotInstalled) {
            return QString::fromUtf8(stackNotInstalledText);
        }
    } catch (...) {
    }
    return commandText(errorText(error));
}

// The bottles beneath the support folder that Wine finished making, in the Finder's order of
// the names they are shown by (`names`: a launcher's, else the folder's).
std::vector<Bottle> discoverCommandBottles(const std::map<std::string, std::string>& names) {
    std::vector<Bottle> found;
    std::error_code ec;
    std::filesystem::directory_iterator entries(KWPaths::bottles(), ec);
    // A bottles folder that cannot be opened gives an empty list, which the form later reports as
    // a missing bottle.
    if (ec) return found;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // An entry whose type cannot be read is skipped like a plain file, so one bad entry does
        // not end the listing.
        std::error_code typeError;
        if (!entry.is_directory(typeError) || typeError) continue;
        Bottle bottle{name, entry.path()};
        if (bottle.exists()) found.push_back(std::move(bottle));
    }
    // Returns a reference either into `names` or to the bottle's own name, so comparing copies no
    // strings. bottleTitle() follows the same rule, which keeps the order in step with the titles
    // on screen.
    const auto shown = [&names](const Bottle& bottle) -> const std::string& {
        const auto named = names.find(bottle.name);
        return named != names.end() ? named->second : bottle.name;
    };
    std::stable_sort(found.begin(), found.end(), [&shown](const Bottle& a, const Bottle& b) {
        const int order = unicode::localizedStandardCompare(shown(a), shown(b));
        // Equal shown names fall back to the folder name, which makes the order repeatable.
        // Folders "a1" and "b2" that are both shown as "Game" come out as a1, b2 whatever order
        // the disk lists them in.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return found;
}

// Each entry of the logs folder whose name begins with the custom-command prefix (hidden ones
// skipped); a listing error gives none.
std::vector<std::filesystem::path> listCustomCommandLogs() {
    std::vector<std::filesystem::path> logs;
    std::error_code ec;
    std::filesystem::directory_iterator entries(KWPaths::logs(), ec);
    if (ec) return logs;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // rfind with position 0 is a starts-with test: it matches "custom-command-x.log" but not
        // "old-custom-command-x.log".
        if (name.rfind(customCommandLogPrefix, 0) == 0) logs.push_back(entry.path());
    }
    return logs;
}

}  // namespace

// What one discovery gives, published in one step.
struct CustomCommandViewModel::Discovery {
    std::vector<RuntimeChoice> runtimes;
    std::vector<Bottle> bottles;
    std::map<std::string, std::string> launcherNames;
    std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
    // Keyed by runtimeKey(), the same string as RuntimeChoice::id, so the selected runtime's id
    // finds its entry.
    std::map<std::string, bool> bundledMoltenVK;
    // Also keyed by runtimeKey(). The inner map holds refused stacks only, so an empty one means
    // that this runtime refused nothing.
    std::map<std::string, std::map<GraphicsStack, std::string>> refusedStacks;
    // The binding of the bottle the first load selects.
    std::optional<BindingReading> firstBinding;
    // Set only when firstBinding resolved to a runtime; there is nothing to ask about otherwise.
    std::optional<bool> firstBindingBundledMoltenVK;
};

namespace {

// The stacks a launch on `runtime` refuses, with its sentences. Worker only: reads receipts and
// the runtime's files.
std::map<GraphicsStack, std::string> commandRefusedStacks(const CustomCommandPorts& ports, const WineRuntime& runtime) {
    std::map<GraphicsStack, std::string> refused;
    // Without this port no stack is refused here, and availability rests on the installed
    // components alone.
    if (!ports.backendUnavailable) return refused;
    for (const auto stack : gameSelectableGraphicsStacks()) {
        try {
            if (auto reason = ports.backendUnavailable(stack, runtime)) refused.emplace(stack, *reason);
        } catch (const std::exception& error) {
            // A check that throws counts as a refusal and its message becomes the reason, so a
            // stack whose check failed is not offered as usable.
            refused.emplace(stack, error.what());
        }
    }
    return refused;
}

} // namespace

// What the worker hands back once the runner has accepted a start. `log` stays empty when logging
// is off or when no new log of this run was found.
struct CustomCommandViewModel::RunStart {
    std::shared_ptr<RunningProcess> process;
    std::optional<std::filesystem::path> log;
};

// The lines a run printed that the GUI thread has not taken yet. The runner's threads add to it;
// one task at a time is queued to take them over, so a chatty program costs one hop per batch,
// not one per line, and the order stays the runner's.
struct CustomCommandViewModel::LineBatch {
    // Guards both fields below. The runner's thread and the GUI task each change them under this
    // lock.
    std::mutex mutex;
    std::vector<std::string> pending;
    // True from the moment a task is posted until that task has taken the lines. It must change
    // under the same lock as `pending`, or a line could be left waiting with no task to fetch it.
    bool taskQueued = false;
};

CustomCommandPorts CustomCommandPorts::standard(
    std::shared_ptr<HostServices> host,
    std::function<void(const std::filesystem::path& startFolder, ExecutableAnswer answer)> chooser) {
    CustomCommandPorts ports;
    ports.runtimeCandidates = [] { return WineRuntime::allCandidates(); };
    ports.launcherNames = [] {
        // The records that read; one that does not leaves its bottle under its folder name.
        std::map<std::string, std::string> names;
        // There are two levels of catching: the inner one drops a single entry whose bottle cannot
        // be resolved, and the outer one ends the scan but keeps the names gathered so far.
        try {
            const LauncherWorkspace workspace = standardLauncherWorkspace();
            for (const LauncherEntry& entry : workspace.scanEntries().entries) {
                try {
                    names[workspace.bottle(entry).name] = entry.name;
                } catch (const Error&) {
                }
            }
        } catch (const Error&) {
        }
        return names;
    };
    ports.runtimeVersion = [](const WineRuntime& runtime) { return runtime.version(); };
    ports.componentStatus = [](GraphicsComponentID id) { return GraphicsComponentStore::status(id); };
    ports.pinnedMoltenVKVersion = []() -> std::optional<std::string> {
        return GraphicsComponentStore::manifest(GraphicsComponentID::moltenVK).version;
    };
    ports.backendUnavailable = [](GraphicsStack stack, const WineRuntime& runtime) {
        return EngineSwitcher::backendUnavailableReason(stack, runtime);
    };
    ports.bundledMoltenVKAvailable = [](const WineRuntime& runtime) {
        return EngineSwitcher::bundledMoltenVKAvailable(runtime);
    };
    ports.run = [](const WineRuntime& runtime, const CustomCommandSpec& spec, const LineHandler& onLine,
                   const ExitHandler& onExit) {
        return CustomCommandRunner(runtime).run(spec, onLine, onExit, [] { return false; });
    };
    ports.chooseExecutable = std::move(chooser);
    // The desktop offers no "select this file" everywhere: revealing a log opens its folder.
    ports.revealFile = [host](const std::filesystem::path& file) {
        // The handler holds its own share of the host, so copies of the ports, such as those given
        // to worker jobs, keep the host alive. With a null host the click does nothing.
        if (host) host->openFolder(file.parent_path());
    };
    ports.openFolder = [host](const std::filesystem::path& folder) {
        if (host) host->openFolder(folder);
    };
    return ports;
}

CustomCommandViewModel::CustomCommandViewModel(Executors executors, CustomCommandPorts ports, QObject* parent)
    : QObject(parent), hop_(executors), ports_(std::move(ports)) {}

CustomCommandViewModel::~CustomCommandViewModel() = default;

// Gives a pointer into bottles_, which must not be kept past a discovery that replaces the list.
// It is null when the selected name is not listed, as is the case before the first load.
const Bottle* CustomCommandViewModel::selectedBottle() const {
    for (const auto& bottle : bottles_) {
        if (bottle.name == selectedBottleName_) return &bottle;
    }
    return nullptr;
}

QString CustomCommandViewModel::bottleTitle(const Bottle& bottle) const {
    const auto named = launcherNames_.find(bottle.name);
    return commandText(named != launcherNames_.end() ? named->second : bottle.name);
}

// Gives a pointer into runtimes_. applyBinding() may append to that vector and move its elements,
// so look the choice up again instead of storing the pointer.
const CustomCommandViewModel::RuntimeChoice* CustomCommandViewModel::selectedRuntime() const {
    for (const auto& choice : runtimes_) {
        if (choice.id == selectedRuntimeID_) return &choice;
    }
    return nullptr;
}

// MARK: - Labels and keys

QString CustomCommandViewModel::honestLabel(const WineRuntime& runtime) {
    const std::string wine = runtime.wineBinary.lexically_normal().string();
    // The comparison works on text alone and touches no disk. Trailing slashes are stripped and
    // one is added back, so only paths beneath the folder match: with the root "/a/runtime/",
    // "/a/runtime/x/wine" is managed and "/a/runtime2/x/wine" is not.
    std::string managedRoot = KWPaths::runtime().lexically_normal().string();
    while (managedRoot.size() > 1 && managedRoot.back() == '/') managedRoot.pop_back();
    const bool managed = wine.rfind(managedRoot + "/", 0) == 0;
    switch (runtime.kind) {
        case WineRuntime::Kind::crossover:
            return managed ? QString::fromUtf8("Local managed runtime \u00b7 legacy compatibility build")
                           : QStringLiteral("Legacy compatibility build found locally");
        case WineRuntime::Kind::gptk:
            return managed ? QString::fromUtf8("Local managed runtime \u00b7 GPTK Wine")
                           : QString::fromUtf8("Apple GPTK Wine \u00b7 user-installed");
        case WineRuntime::Kind::wine:
            return managed ? QString::fromUtf8("Local managed runtime \u00b7 Wine") : QStringLiteral("Wine found locally");
    }
    // Reached only by a kind outside the enumerators above.
    return QStringLiteral("Wine found locally");
}

std::string CustomCommandViewModel::runtimeKey(const WineRuntime& runtime) {
    // Resolving links gives two paths to the same binary one key, so discovery lists it once and a
    // bottle's binding finds the listed entry. This reads the disk; when that fails, the path
    // tidied as text serves as the key.
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(runtime.wineBinary, ec);
    if (ec) return runtime.wineBinary.lexically_normal().string();
    return resolved.string();
}

// MARK: - Discovery and the runtime binding

CustomCommandViewModel::BindingReading CustomCommandViewModel::readBinding(const Bottle& bottle) {
    // The checks run from the metadata file to the recorded binary to its classification, and the
    // first that fails returns. Each failure carries its own explanation and no runtime, so a
    // caller cannot mistake it for a usable binding. The work reads files, which is why callers
    // run it on the worker.
    const auto metadata = bottle.metadataURL();
    std::error_code ec;
    if (!std::filesystem::exists(metadata, ec)) {
        return {{QStringLiteral("Bottle has no runtime binding"), QStringLiteral("unbound"), std::nullopt,
                 QStringLiteral("No runtime was selected automatically. Choose one explicitly only if this is an "
                                "intentional legacy-bottle diagnostic."),
                 false},
                std::nullopt};
    }
    std::string runtimeBin;
    try {
        // A FIFO or an oversized file throws here at once instead of holding the worker.
        const auto json = jsoncoding::parseDocument(readRecordFile(metadata));
        jsoncoding::expectObject(json, "");
        runtimeBin = jsoncoding::requiredString(json, "runtime_bin");
    } catch (...) {
        // Unreadable files, malformed JSON and a missing or non-string field all end as an empty
        // string. They then share the branch below with a binding that was recorded empty.
        runtimeBin.clear();
    }
    if (runtimeBin.empty()) {
        return {{QStringLiteral("Bottle runtime binding is unreadable"), QStringLiteral("unknown"),
                 commandText(metadata.string()),
                 QStringLiteral("The metadata cannot identify a runtime. No fallback runtime was selected."), false},
                std::nullopt};
    }
    const std::filesystem::path recorded(runtimeBin);
    if (!isExecutableFile(recorded)) {
        return {{QStringLiteral("Bottle runtime is unavailable"), QStringLiteral("family unverified"),
                 commandText(runtimeBin),
                 QStringLiteral("The recorded Wine binary is missing or is not executable. No fallback runtime was "
                                "selected."),
                 false},
                std::nullopt};
    }
    std::optional<WineRuntime> bound;
    try {
        // BottleManager has to be built on a runtime, so one is made up around the recorded
        // binary. Its kind is only a starting value: the family shown to the user comes from what
        // recordedRuntime() answers.
        WineRuntime probe;
        probe.kind = WineRuntime::Kind::wine;
        probe.binDirectory = recorded.parent_path();
        probe.wineBinary = recorded;
        bound = BottleManager(probe).recordedRuntime(bottle);
    } catch (...) {
        // A failed lookup is treated like one that found nothing, and both are reported by the
        // branch below.
        bound.reset();
    }
    if (!bound) {
        return {{QStringLiteral("Bottle runtime cannot be resolved"), QStringLiteral("family unverified"),
                 commandText(runtimeBin),
                 QStringLiteral("The recorded binary could not be classified safely. No fallback runtime was selected."),
                 false},
                std::nullopt};
    }
    return {{QStringLiteral("Bottle runtime binding"), commandText(toString(bound->kind)),
             commandText(bound->wineBinary.string()),
             QStringLiteral("Selected from this bottle's persisted binding; no global runtime fallback was used."),
             true},
            bound};
}

void CustomCommandViewModel::loadLocalOptionsIfNeeded() {
    // The flag is set before the work starts, so a second call returns at once even while the
    // first discovery is still out. It is not cleared afterwards, so a failed discovery is not
    // repeated by calling again.
    if (didLoad_) return;
    didLoad_ = true;
    isDiscovering_ = true;
    publish();
    // Copied here because the worker job must not read the model's members, which belong to the
    // GUI thread.
    const std::string wantedBottle = selectedBottleName_;
    async(
        hop_, this,
        [ports = ports_, wantedBottle] {
            Discovery found;
            std::set<std::string> seen;
            for (auto& candidate : ports.runtimeCandidates()) {
                std::string key = runtimeKey(candidate);
                // When two candidates resolve to the same binary the first one wins, so the order
                // of runtimeCandidates() decides which entry is kept. The costlier questions below
                // are then asked once per binary.
                if (!seen.insert(key).second) continue;
                // Only the first line counts; a blank answer says nothing about the version.
                const QString answer = commandText(ports.runtimeVersion(candidate));
                QString version;
                // Empty parts are dropped, so leading line breaks do no harm: "\nwine-9.0\nextra"
                // gives "wine-9.0". An answer of nothing but breaks leaves the version empty and
                // gets the fallback text below.
                for (const auto& line : answer.split(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{85}\\x{0B}\\x{0C}]")),
                                                     Qt::SkipEmptyParts)) {
                    version = line;
                    break;
                }
                if (version.isEmpty()) version = QStringLiteral("version unknown");
                found.bundledMoltenVK[key] = ports.bundledMoltenVKAvailable(candidate);
                found.refusedStacks[key] = commandRefusedStacks(ports, candidate);
                found.runtimes.push_back({key, candidate, honestLabel(candidate), version});
            }
            if (ports.launcherNames) found.launcherNames = ports.launcherNames();
            found.bottles = discoverCommandBottles(found.launcherNames);
            for (const auto id : everyCommandComponent()) found.statuses.emplace(id, ports.componentStatus(id));
            // A bottle name that was already set when loading began wins over the first one in the
            // list. Its binding is read in this same job, which spares the form a second round
            // trip.
            const Bottle* first = nullptr;
            for (const auto& bottle : found.bottles) {
                if (bottle.name == wantedBottle) first = &bottle;
            }
            if (!first && !found.bottles.empty()) first = &found.bottles.front();
            if (first) {
                found.firstBinding = readBinding(*first);
                if (found.firstBinding->runtime) {
                    // The bound runtime need not be among the candidates above, so its MoltenVK
                    // and stack answers are gathered here as well. Without them, a runtime known
                    // only from a binding would have no entry in either map.
                    found.firstBindingBundledMoltenVK = ports.bundledMoltenVKAvailable(*found.firstBinding->runtime);
                    found.refusedStacks[runtimeKey(*found.firstBinding->runtime)] =
                        commandRefusedStacks(ports, *found.firstBinding->runtime);
                }
            }
            return found;
        },
        [this](Outcome<Discovery> outcome) {
            // A failed discovery is handled as one that found nothing. The loading state still
            // ends, and formIssue() then asks for a bottle.
            Discovery found = outcome ? std::move(outcome.value()) : Discovery{};
            runtimes_ = std::move(found.runtimes);
            bottles_ = std::move(found.bottles);
            launcherNames_ = std::move(found.launcherNames);
            componentStatuses_ = std::move(found.statuses);
            bundledMoltenVK_ = std::move(found.bundledMoltenVK);
            refusedStacks_ = std::move(found.refusedStacks);
            // Keeps a selection that is in the new list; otherwise the first bottle is taken, or
            // the empty name when there is none.
            if (!selectedBottle()) selectedBottleName_ = bottles_.empty() ? std::string() : bottles_.front().name;
            if (found.firstBinding && selectedBottle()) {
                // The binding was read beside the listing: it lands in the same step.
                bindingReads_.invalidate();
                // emplace leaves an existing entry alone, so an answer stored while the candidates
                // were listed stays.
                if (found.firstBinding->runtime && found.firstBindingBundledMoltenVK) {
                    bundledMoltenVK_.emplace(runtimeKey(*found.firstBinding->runtime), *found.firstBindingBundledMoltenVK);
                }
                applyBinding(*found.firstBinding);
            } else {
                selectRuntimeForCurrentBottle();
            }
            // Cleared only after all the lists are in place. formIssue() answers with the loading
            // text until then, so the form is not judged on half-filled state.
            isDiscovering_ = false;
            publish();
        });
}

// Stores the binding and the runtime it implies without publishing. Callers publish once after
// their own changes, so the view sees them in one step.
void CustomCommandViewModel::applyBinding(const BindingReading& reading) {
    runtimeBinding_ = reading.presentation;
    if (!reading.runtime) {
        // With no resolved runtime the selection is emptied rather than moved to another one, and
        // the form asks for an explicit choice.
        selectedRuntimeID_.clear();
        return;
    }
    std::string key = runtimeKey(*reading.runtime);
    const bool listed = std::any_of(runtimes_.begin(), runtimes_.end(), [&](const auto& c) { return c.id == key; });
    // selectedRuntime() finds only listed entries, so a bound runtime that discovery did not list
    // is appended before its id is selected. "bound runtime" stands in its version field because
    // the version is not queried here.
    if (!listed) {
        runtimes_.push_back({key, *reading.runtime, honestLabel(*reading.runtime), QStringLiteral("bound runtime")});
    }
    selectedRuntimeID_ = std::move(key);
}

void CustomCommandViewModel::selectRuntimeForCurrentBottle() {
    const Bottle* bottle = selectedBottle();
    if (!bottle) {
        // A read still under way belongs to an earlier bottle, and its answer must not fill the
        // state cleared here.
        bindingReads_.invalidate();
        runtimeBinding_.reset();
        selectedRuntimeID_.clear();
        publish();
        return;
    }
    // Until the bottle's own binding is read nothing is selected: a run never starts with the
    // previous bottle's runtime.
    runtimeBinding_.reset();
    selectedRuntimeID_.clear();
    publish();
    // The job gets copies of the bottle and the ports, since bottles_ can be replaced while it
    // runs. start() ties the answer to this read, so switching bottles quickly lets the newest one
    // decide.
    async(
        hop_, this, bindingReads_.start(),
        [bottle = *bottle, ports = ports_] {
            auto reading = readBinding(bottle);
            std::optional<bool> bundled;
            std::map<GraphicsStack, std::string> refused;
            if (reading.runtime) {
                bundled = ports.bundledMoltenVKAvailable(*reading.runtime);
                refused = commandRefusedStacks(ports, *reading.runtime);
            }
            return std::make_tuple(std::move(reading), bundled, std::move(refused));
        },
        [this](Outcome<std::tuple<BindingReading, std::optional<bool>, std::map<GraphicsStack, std::string>>> outcome) {
            // After a failed read the binding and runtime stay cleared as set above. The form then
            // asks for a runtime, which can still be picked by hand.
            if (!outcome) return;
            auto& [reading, bundled, refused] = outcome.value();
            // The two maps are filled differently: the MoltenVK answer is kept if one exists,
            // while the refused stacks are replaced by each new reading. Both are in place before
            // applyBinding() makes the runtime current, so labels and availability are right at
            // the publish.
            if (reading.runtime && bundled) bundledMoltenVK_.emplace(runtimeKey(*reading.runtime), *bundled);
            if (reading.runtime) refusedStacks_[runtimeKey(*reading.runtime)] = std::move(refused);
            applyBinding(reading);
            publish();
        });
}

// MARK: - The form

void CustomCommandViewModel::setSelectedBottleName(const std::string& name) {
    if (name == selectedBottleName_) return;
    selectedBottleName_ = name;
    selectRuntimeForCurrentBottle();
}

// A choice by hand lasts until the next bottle change, when the new bottle's binding takes over.
// It only changes the model and does not write to the bottle. An id that is not listed leaves
// selectedRuntime() null, which formIssue() reports.
void CustomCommandViewModel::setSelectedRuntimeID(const std::string& id) {
    if (id == selectedRuntimeID_) return;
    selectedRuntimeID_ = id;
    publish();
}

void CustomCommandViewModel::setSelectedGraphicsStack(GraphicsStack stack) {
    // An unavailable stack may be held (the form then names it and nothing runs): refusing it here
    // would leave a stale choice that became unavailable looking chosen.
    if (stack == selectedGraphicsStack_) return;
    selectedGraphicsStack_ = stack;
    publish();
}

// A source that is unavailable can be held too. formIssue() objects to it only while the selected
// stack uses MoltenVK.
void CustomCommandViewModel::setSelectedMoltenVKSource(MoltenVKSelection::Source source) {
    if (source == selectedMoltenVKSource_) return;
    selectedMoltenVKSource_ = source;
    publish();
}

void CustomCommandViewModel::setCreateLog(bool on) {
    if (on == createLog_) return;
    createLog_ = on;
    publish();
}

QString CustomCommandViewModel::executablePath() const {
    return executableURL_ ? commandText(executableURL_->string()) : QString();
}

void CustomCommandViewModel::setExecutablePath(const QString& text) {
    std::optional<std::filesystem::path> next;
    // Empty text becomes "no path" rather than an empty path, so formIssue() asks for a program
    // instead of complaining about the extension.
    if (!text.isEmpty()) next = std::filesystem::path(text.toStdString());
    if (next == executableURL_) return;
    executableURL_ = std::move(next);
    checkExecutable();
    publish();
}

void CustomCommandViewModel::checkExecutable() {
    // The result has three states: unset while unknown, then true or false. Clearing it first
    // keeps the answer for the previous path from being taken for the new one, and canRun() stays
    // false until the check returns.
    executableExists_.reset();
    if (!executableURL_) {
        // Without a path there is nothing to check, and an answer still on its way for the old
        // path must not land.
        executableChecks_.invalidate();
        return;
    }
    async(
        hop_, this, executableChecks_.start(),
        [path = *executableURL_] {
            std::error_code ec;
            const auto status = std::filesystem::status(path, ec);
            // status() follows links, so a link to a program passes. A folder does not, even one
            // named "setup.exe".
            return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
        },
        [this](Outcome<bool> outcome) {
            // A check that itself failed is stored as false, so the form reports the file as not
            // existing rather than waiting for good.
            executableExists_ = outcome && outcome.value();
            publish();
        });
}

void CustomCommandViewModel::chooseExecutable() {
    if (!ports_.chooseExecutable) return;
    // The panel starts beside the current program, else in the selected bottle's drive, else with
    // an empty path when neither is known.
    std::filesystem::path start;
    if (executableURL_) {
        start = executableURL_->parent_path();
    } else if (const Bottle* bottle = selectedBottle()) {
        start = bottle->driveC();
    }
    // The panel answers when it closes; the model may be gone by then.
    ports_.chooseExecutable(start, guarded(this, [this](std::optional<std::filesystem::path> chosen) {
                                // Cancelling changes nothing, not even an error on display. Any
                                // real choice clears the error, but the file check runs again only
                                // when the path differs.
                                if (!chosen) return;
                                errorMessage_.reset();
                                if (chosen != executableURL_) {
                                    executableURL_ = std::move(chosen);
                                    checkExecutable();
                                }
                                publish();
                            }));
}

// Rows carry their own id, so edits and removals still reach the right row after others have gone.
// An argument left empty is not dropped: run() passes it on as an empty string.
void CustomCommandViewModel::addArgument() {
    arguments_.push_back({QUuid::createUuid(), QString()});
    publish();
}

// A new row has no name yet, and environmentIssue() objects to that. Adding a row therefore blocks
// a run until it is named or removed.
void CustomCommandViewModel::addEnvironmentRow() {
    environmentRows_.push_back({QUuid::createUuid(), QString(), QString()});
    publish();
}

void CustomCommandViewModel::setArgumentValue(const QUuid& id, const QString& value) {
    for (auto& row : arguments_) {
        // Publishes only on a real change, so a view that writes back the text it was just given
        // sets off no further update. The two environment setters below keep the same rule.
        if (row.id == id && row.value != value) {
            row.value = value;
            publish();
        }
    }
}

void CustomCommandViewModel::setEnvironmentName(const QUuid& id, const QString& name) {
    for (auto& row : environmentRows_) {
        if (row.id == id && row.name != name) {
            row.name = name;
            publish();
        }
    }
}

void CustomCommandViewModel::setEnvironmentValue(const QUuid& id, const QString& value) {
    for (auto& row : environmentRows_) {
        if (row.id == id && row.value != value) {
            row.value = value;
            publish();
        }
    }
}

void CustomCommandViewModel::removeArgument(const QUuid& id) {
    const auto before = arguments_.size();
    std::erase_if(arguments_, [&](const ArgumentInput& row) { return row.id == id; });
    // An id that matches no row leaves the size unchanged, and nothing is published.
    if (arguments_.size() != before) publish();
}

void CustomCommandViewModel::removeEnvironmentRow(const QUuid& id) {
    const auto before = environmentRows_.size();
    std::erase_if(environmentRows_, [&](const EnvironmentInput& row) { return row.id == id; });
    if (environmentRows_.size() != before) publish();
}

// A component without a recorded status counts as not installed, which is the answer for all of
// them until discovery has finished.
bool CustomCommandViewModel::componentInstalled(GraphicsComponentID id) const {
    const auto found = componentStatuses_.find(id);
    return found != componentStatuses_.end() && found->second.isInstalled();
}

QString CustomCommandViewModel::graphicsStackLabel(GraphicsStack stack) const {
    QString base;
    switch (stack) {
        case GraphicsStack::softwareCEF: base = QStringLiteral("Software CEF"); break;
        case GraphicsStack::dxmt: base = QStringLiteral("DXMT"); break;
        case GraphicsStack::d3dMetalUser: base = QStringLiteral("Apple D3DMetal"); break;
        case GraphicsStack::dxvk: base = QStringLiteral("DXVK"); break;
        case GraphicsStack::dxvkMacOS: base = QStringLiteral("DXVK macOS"); break;
        case GraphicsStack::vkd3d: base = QStringLiteral("VKD3D-Proton"); break;
        case GraphicsStack::wineD3D: base = QStringLiteral("WineD3D"); break;
        case GraphicsStack::moltenVK: base = QString::fromUtf8("Vulkan \u00b7 MoltenVK"); break;
    }
    // Must come before the availability test, which is also false for a refused stack. In the
    // other order, a refused DXVK would read as a missing component instead of as unavailable.
    if (refusal(stack)) return base + QString::fromUtf8(" \u2014 unavailable");
    return isGraphicsStackAvailable(stack) ? base : base + QString::fromUtf8(componentMissingSuffix);
}

// An empty answer means that no refusal is known. It is also what comes back while no runtime is
// selected or when the runtime has no entry in refusedStacks_.
std::optional<std::string> CustomCommandViewModel::refusal(GraphicsStack stack) const {
    const RuntimeChoice* runtime = selectedRuntime();
    if (!runtime) return std::nullopt;
    const auto found = refusedStacks_.find(runtime->id);
    if (found == refusedStacks_.end()) return std::nullopt;
    const auto reason = found->second.find(stack);
    if (reason == found->second.end()) return std::nullopt;
    return reason->second;
}

bool CustomCommandViewModel::isGraphicsStackAvailable(GraphicsStack stack) const {
    // What a launch on the selected runtime refuses is not offered.
    if (refusal(stack)) return false;
    switch (stack) {
        case GraphicsStack::softwareCEF:
        case GraphicsStack::dxvkMacOS: return false;
        // No component status is consulted for these four; only the refusal test above can rule
        // them out.
        case GraphicsStack::dxmt:
        case GraphicsStack::d3dMetalUser:
        case GraphicsStack::wineD3D:
        case GraphicsStack::moltenVK: return true;
        case GraphicsStack::dxvk:
            return componentInstalled(GraphicsComponentID::dxvk) && componentInstalled(GraphicsComponentID::moltenVK);
        // This stack needs all four components, where DXVK alone needs two. With three of the four
        // installed it is still not offered.
        case GraphicsStack::vkd3d:
            return componentInstalled(GraphicsComponentID::dxvk) && componentInstalled(GraphicsComponentID::dxvkMacOS) &&
                   componentInstalled(GraphicsComponentID::vkd3dProton) &&
                   componentInstalled(GraphicsComponentID::moltenVK);
    }
    return false;
}

QString CustomCommandViewModel::moltenVKLabel(MoltenVKSelection::Source source) const {
    QString base;
    switch (source) {
        case MoltenVKSelection::Source::automatic: base = QStringLiteral("Automatic"); break;
        case MoltenVKSelection::Source::bundled: base = QStringLiteral("Validated built-in"); break;
        case MoltenVKSelection::Source::installed: base = QStringLiteral("Installed component"); break;
    }
    return isMoltenVKSourceAvailable(source) ? base : base + QString::fromUtf8(componentMissingSuffix);
}

bool CustomCommandViewModel::isMoltenVKSourceAvailable(MoltenVKSelection::Source source) const {
    switch (source) {
        case MoltenVKSelection::Source::automatic: return true;
        // Depends on the selected runtime, so the answer can change with the bottle or runtime. No
        // selection, or a runtime without an entry, counts as unavailable.
        case MoltenVKSelection::Source::bundled: {
            const RuntimeChoice* runtime = selectedRuntime();
            if (!runtime) return false;
            const auto found = bundledMoltenVK_.find(runtime->id);
            return found != bundledMoltenVK_.end() && found->second;
        }
        case MoltenVKSelection::Source::installed: return componentInstalled(GraphicsComponentID::moltenVK);
    }
    return false;
}

std::optional<QString> CustomCommandViewModel::environmentIssue(const QUuid& rowID) const {
    const auto row = std::find_if(environmentRows_.begin(), environmentRows_.end(),
                                  [&](const EnvironmentInput& input) { return input.id == rowID; });
    if (row == environmentRows_.end()) return std::nullopt;
    // The checks return the first problem found, so their order decides which message shows. Once
    // the whitespace check has passed, the name equals its trimmed form and the later checks can
    // use it as it stands.
    const QString trimmed = row->name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("Enter a variable name or remove this row.");
    if (trimmed != row->name) return QStringLiteral("Remove leading or trailing whitespace from the name.");
    if (row->name.contains(QLatin1Char('=')) || row->name.contains(QChar(u'\0'))) {
        return QStringLiteral("Variable names cannot contain '=' or a null byte.");
    }
    if (row->value.contains(QChar(u'\0'))) return QStringLiteral("The value contains an invalid null byte.");
    if (CustomCommandRunner::isProtectedEnvironmentKey(row->name.toStdString())) {
        return row->name + QStringLiteral(" is managed by Halvorn and cannot be overridden.");
    }
    const auto sameName = std::count_if(environmentRows_.begin(), environmentRows_.end(), [&](const EnvironmentInput& other) {
        // The count includes the row itself, so more than one means a clash. Other names are
        // trimmed and compared without case: beside a row named "PATH ", the row "Path" is told
        // that names must be unique, while "PATH " is told about its whitespace first.
        return other.name.trimmed().compare(row->name, Qt::CaseInsensitive) == 0;
    });
    if (sameName > 1) return QStringLiteral("Variable names must be unique.");
    return std::nullopt;
}

std::optional<QString> CustomCommandViewModel::formIssue() const {
    // The order runs from what the form cannot work without to the details of the command, and
    // only the first problem is returned. No answer means that nothing is known to stand in the
    // way, which is not yet enough to run; canRun() adds the rest.
    if (isDiscovering_) return QString::fromUtf8("Loading local configuration\u2026");
    if (bottles_.empty()) return QStringLiteral("Initialize a bottle first.");
    if (!selectedBottle()) return QStringLiteral("Choose a bottle.");
    if (runtimes_.empty()) return QStringLiteral("Install a supported Wine runtime first.");
    if (!selectedRuntime()) return QStringLiteral("Choose a Wine runtime.");
    // Asked before the availability test so that the user reads the specific reason for the
    // refusal. The general advice to install a component is left for stacks the runtime did not
    // refuse.
    if (const auto reason = refusal(selectedGraphicsStack_)) return QString::fromStdString(*reason);
    if (!isGraphicsStackAvailable(selectedGraphicsStack_)) {
        return QString::fromUtf8(stackNotInstalledText);
    }
    // The MoltenVK source matters only for these three stacks. An unavailable source left over
    // from one of them does not block a run with, say, DXMT.
    const bool usesMoltenVK = selectedGraphicsStack_ == GraphicsStack::dxvk ||
                              selectedGraphicsStack_ == GraphicsStack::vkd3d ||
                              selectedGraphicsStack_ == GraphicsStack::moltenVK;
    if (usesMoltenVK && !isMoltenVKSourceAvailable(selectedMoltenVKSource_)) {
        return QStringLiteral("The selected MoltenVK source is not available.");
    }
    if (!executableURL_) return QStringLiteral("Choose a Windows .exe.");
    // Only the last extension counts and case is ignored: "Setup.EXE" passes, "setup.exe.txt" does
    // not.
    if (commandText(executableURL_->extension().string()).toLower() != QStringLiteral(".exe")) {
        return QStringLiteral("Executable must end in .exe.");
    }
    // Read on the worker; while the answer is out the form says nothing here and cannot run.
    if (executableExists_ == false) return QStringLiteral("The selected executable does not exist.");
    for (const auto& row : arguments_) {
        if (row.value.contains(QChar(u'\0'))) return QStringLiteral("An argument contains an invalid null byte.");
    }
    for (const auto& row : environmentRows_) {
        if (environmentIssue(row.id)) return QStringLiteral("Fix the highlighted environment variable.");
    }
    return std::nullopt;
}

bool CustomCommandViewModel::canRun() const {
    // Comparing with true matters, because the check is unset while its answer is out and
    // formIssue() says nothing about that. An unset value equals neither true nor false, so the
    // run waits.
    return !formIssue() && executableExists_ == true && status_.kind != RunStatus::Kind::starting &&
           status_.kind != RunStatus::Kind::running;
}

// MARK: - Runs

QString CustomCommandViewModel::statusText() const {
    switch (status_.kind) {
        case RunStatus::Kind::idle: return QStringLiteral("Ready");
        case RunStatus::Kind::starting: return QString::fromUtf8("Starting Wine off the UI thread\u2026");
        case RunStatus::Kind::running: return QStringLiteral("Direct Wine launcher is running");
        // The exit code has a meaning only in this state; the other states carry 0 as a filler.
        case RunStatus::Kind::exited:
            return QStringLiteral("Direct Wine launcher exited with code %1").arg(status_.exitCode);
        case RunStatus::Kind::failed: return QStringLiteral("Command could not be started");
    }
    return QStringLiteral("Ready");
}

QString CustomCommandViewModel::statusSymbol() const {
    switch (status_.kind) {
        case RunStatus::Kind::idle: return QStringLiteral("circle");
        case RunStatus::Kind::starting:
        case RunStatus::Kind::running: return QStringLiteral("circle.dotted");
        case RunStatus::Kind::exited:
            // A program that ran and returned a nonzero code gets the warning sign. The failed
            // sign is kept for a command that could not be started, and statusColor() draws the
            // same line.
            return status_.exitCode == 0 ? QStringLiteral("checkmark.circle.fill")
                                         : QStringLiteral("exclamationmark.triangle.fill");
        case RunStatus::Kind::failed: return QStringLiteral("xmark.circle.fill");
    }
    return QStringLiteral("circle");
}

const ColorToken& CustomCommandViewModel::statusColor() const {
    switch (status_.kind) {
        case RunStatus::Kind::idle: return DS::inkSecondary;
        case RunStatus::Kind::starting:
        case RunStatus::Kind::running: return DS::info;
        case RunStatus::Kind::exited: return status_.exitCode == 0 ? DS::good : DS::warn;
        case RunStatus::Kind::failed: return DS::bad;
    }
    return DS::inkSecondary;
}

// Takes the snapshot that newestRunLog() compares against. It lists a folder on disk, so run()
// calls it on the worker.
std::set<std::string> CustomCommandViewModel::customLogPaths() {
    std::set<std::string> paths;
    for (const auto& log : listCustomCommandLogs()) paths.insert(log.string());
    return paths;
}

std::optional<std::filesystem::path> CustomCommandViewModel::newestRunLog(const std::set<std::string>& before,
                                                                          const std::string& runLogName) {
    // A launcher started in another bottle writes custom-command logs too, and may create one
    // while this run starts: only a log named for this run's bottle and program is its own.
    const std::string ownPrefix = runLogName + "-";
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> fresh;
    for (const auto& log : listCustomCommandLogs()) {
        // A log that was there before the start belongs to an earlier run, even if it has been
        // written to since.
        if (before.count(log.string())) continue;
        // The dash added to the name keeps longer names apart. With "custom-command-demo-setup",
        // the file "custom-command-demo-setup-1.log" matches and
        // "custom-command-demo-setup2-1.log" does not.
        if (log.filename().string().rfind(ownPrefix, 0) != 0) continue;
        std::error_code ec;
        auto modified = std::filesystem::last_write_time(log, ec);
        // A log whose time cannot be read sorts as the oldest, so it is returned only if no log
        // with a later time is there.
        if (ec) modified = std::filesystem::file_time_type::min();
        fresh.emplace_back(modified, log);
    }
    std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (fresh.empty()) return std::nullopt;
    return fresh.front().second;
}

void CustomCommandViewModel::appendLines(std::vector<std::string> lines) {
    if (lines.empty()) return;
    for (auto& line : lines) outputLines_.push_back(commandText(line));
    // Drops the oldest lines once the limit is passed. With a limit of 100, 98 lines held and 5
    // added, the list reaches 103 and the first 3 go.
    if (outputLines_.size() > static_cast<size_t>(outputLineLimit)) {
        outputLines_.erase(outputLines_.begin(),
                           outputLines_.begin() + static_cast<std::ptrdiff_t>(outputLines_.size() - outputLineLimit));
    }
    // Output has its own signal, separate from publish(), and an empty batch sends none.
    Q_EMIT outputChanged();
}

void CustomCommandViewModel::run() {
    // Checked again here, since run() does not rely on the caller having asked canRun().
    if (formIssue()) return;
    if (status_.kind == RunStatus::Kind::starting || status_.kind == RunStatus::Kind::running) return;
    const RuntimeChoice* choice = selectedRuntime();
    if (!choice || !executableURL_ || executableExists_ != true) return;

    std::vector<std::string> arguments;
    arguments.reserve(arguments_.size());
    for (const auto& row : arguments_) arguments.push_back(row.value.toStdString());
    std::map<std::string, std::string> environment;
    // A map would let a later row replace an earlier one of the same name. formIssue() has already
    // refused duplicates, so each row keeps its own entry.
    for (const auto& row : environmentRows_) environment[row.name.toStdString()] = row.value.toStdString();
    MoltenVKSelection moltenVK{selectedMoltenVKSource_, std::nullopt};
    // Only the installed source needs a version. It is looked up in the worker job below, and this
    // copy spares that job from reading the model.
    const bool wantsPinned = selectedMoltenVKSource_ == MoltenVKSelection::Source::installed;
    CustomCommandSpec spec(selectedBottleName_, *executableURL_, std::move(arguments), std::move(environment),
                           selectedGraphicsStack_, moltenVK, createLog_);

    // Names this run. A program can exit before its start result arrives, and a new run may then
    // begin. The old run's late callbacks find a different token and leave the new run's state
    // alone.
    const QUuid token = QUuid::createUuid();
    launchToken_ = token;
    status_ = {RunStatus::Kind::starting, 0};
    errorMessage_.reset();
    // Output, log and error of the previous run go before the first publish, so they are not shown
    // under the new run's status.
    outputLines_.clear();
    latestLogURL_.reset();
    activeProcess_.reset();
    publish();
    Q_EMIT outputChanged();

    auto batch = std::make_shared<LineBatch>();
    Executor* gui = &hop_.gui;
    // Becomes null when the model is destroyed. The line handler can outlive the model, so it
    // carries this pointer and tests it only inside the task posted to the GUI.
    QPointer<CustomCommandViewModel> self(this);
    // Lines gather on the runner's thread; at most one task at a time carries them over, and it
    // keeps only what could still be shown.
    CustomCommandPorts::LineHandler onLine = [batch, gui, self, token](const std::string& line) {
        std::lock_guard lock(batch->mutex);
        batch->pending.push_back(line);
        // Cuts at twice the limit instead of at each line past it, so the erase is rare. With a
        // limit of 100, the 201st waiting line reduces the list to its newest 100, which is as
        // many as appendLines() would keep.
        if (batch->pending.size() > static_cast<size_t>(2 * outputLineLimit)) {
            batch->pending.erase(batch->pending.begin(),
                                 batch->pending.end() - static_cast<std::ptrdiff_t>(outputLineLimit));
        }
        // The task already queued has not taken its lines yet, so it will carry this one as well.
        if (batch->taskQueued) return;
        batch->taskQueued = true;
        gui->post([batch, self, token] {
            std::vector<std::string> lines;
            {
                std::lock_guard taken(batch->mutex);
                // The swap and the cleared flag share one lock: a line that arrives later sees the
                // flag down and queues its own task. appendLines() runs after the lock is
                // released, so the runner's thread does not wait for the view.
                lines.swap(batch->pending);
                batch->taskQueued = false;
            }
            if (self && self->launchToken_ == token) self->appendLines(std::move(lines));
        });
    };
    // The exit travels behind any batch already queued, so the last lines land before it.
    CustomCommandPorts::ExitHandler onExit = guiCallback(hop_.gui, this, [this, token](int32_t code) {
        // An exit from an earlier run must not end the one now shown.
        if (launchToken_ != token) return;
        status_ = {RunStatus::Kind::exited, code};
        activeProcess_.reset();
        publish();
    });

    async(
        hop_, this,
        [ports = ports_, runtime = choice->runtime, spec = std::move(spec), wantsPinned, onLine, onExit]() mutable {
            if (wantsPinned) spec.moltenVK.version = ports.pinnedMoltenVKVersion();
            // Has to be taken before ports.run(); afterwards this run's own log could be in the
            // snapshot and would then be passed over as old.
            const auto before = customLogPaths();
            RunStart started;
            started.process = std::make_shared<RunningProcess>(ports.run(runtime, spec, onLine, onExit));
            if (spec.createLog) {
                started.log = newestRunLog(before, CustomCommandRunner::logName(spec.bottleName, spec.executable));
            }
            return started;
        },
        [this, token](Outcome<RunStart> outcome) {
            if (launchToken_ != token) return;
            // Covers an exception from any step of the job, including the version lookup and the
            // log search, not only a refusal by the runner.
            if (!outcome) {
                status_ = {RunStatus::Kind::failed, 0};
                errorMessage_ = runRefusalText(outcome.error());
                activeProcess_.reset();
                publish();
                return;
            }
            // The exit callback may overtake this one when a program ends at once. The status is
            // then already exited, and setting it to running would leave it there, since no second
            // exit would follow.
            if (status_.kind == RunStatus::Kind::starting) {
                activeProcess_ = outcome.value().process;
                status_ = {RunStatus::Kind::running, 0};
            } else {
                activeProcess_.reset();
            }
            // Set in both cases, so a program that exited at once still offers its log.
            latestLogURL_ = outcome.value().log;
            publish();
        });
}

void CustomCommandViewModel::revealLatestLog() {
    if (latestLogURL_ && ports_.revealFile) ports_.revealFile(*latestLogURL_);
}

void CustomCommandViewModel::openLogsFolder() {
    async(
        hop_, this,
        [] {
            const auto folder = KWPaths::logs();
            std::error_code ec;
            std::filesystem::create_directories(folder, ec); // a failure still opens what is there
            return folder;
        },
        [this](Outcome<std::filesystem::path> outcome) {
            // The folder is prepared on the worker, but the port is called back here, because
            // ports_ belongs to the model.
            if (outcome && ports_.openFolder) ports_.openFolder(outcome.value());
        });
}

}  // namespace kw::app

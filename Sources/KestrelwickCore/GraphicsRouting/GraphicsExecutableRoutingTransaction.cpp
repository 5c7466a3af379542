/*
 * Brings the per-executable DLL override keys of a bottle's registry in line with a plan, as a
 * transaction that rolls back from exported keys when a step fails after the first change. apply
 * takes the bottle's lock, settles an interrupted predecessor, exports the affected keys into a
 * checkpoint, writes pending.json, changes the registry, reads it back, writes the receipt and
 * removes pending.json. Recovery relies on that order: pending.json beside a receipt of the same
 * checkpoint means finished, otherwise roll back. isPrepared answers from the same files whether a
 * plan is already in place.
 */
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

namespace fs = std::filesystem;

namespace kw::GraphicsExecutableRouter {

namespace {

using Clock = std::chrono::system_clock;
using Error = GraphicsExecutableRouterError;

// Stands where an executable's name would in the snapshot, the export file name and the error
// texts of the bottle-wide key.
const std::string globalExecutable = "global-dlloverrides";
// A transaction runs a few Wine processes of 30 s at most; one waiting longer than this for
// the bottle's routing lock is stuck behind something that will not finish.
constexpr auto lockPatience = std::chrono::seconds(300);

// Whether the bottle is idle, asked again for a moment: the last process of a Wine session that
// just ended (this transaction's own, or the one before it) can still be on its way out.
bool idleSoon(const IdleCheck& isBottleIdle, const Bottle& bottle) {
    // Asks at most six times with 300 ms in between, so a busy bottle is reported after about 1.5
    // s plus the time of the checks, and an idle one costs no wait.
    for (int attempt = 0;; ++attempt) {
        if (isBottleIdle(bottle)) return true;
        if (attempt == 5) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

fs::path routingFolder(const Bottle& bottle) { return bottle.graphicsFolder() / "executable-routing"; }
// Present only while a transaction may have changed the registry and not yet written its receipt.
fs::path pendingURL(const Bottle& bottle) { return routingFolder(bottle) / "pending.json"; }

// The most readRecordFile takes in per record. The receipt and a checkpoint's manifest list one
// route or key per executable of a game, some kilobytes; pending.json holds one identifier.
constexpr std::size_t receiptLimitBytes = 1024 * 1024;
constexpr std::size_t manifestLimitBytes = 1024 * 1024;
constexpr std::size_t pendingLimitBytes = 4 * 1024;

// UTC text whose fields have a fixed width, so that sorting the strings sorts the times;
// pruneCheckpoints depends on this through the folder names. 1.5 s after the epoch gives a text
// ending in T00:00:01.500Z.
std::string timestamp(Clock::time_point time) {
    const auto since = time.time_since_epoch();
    // Rounding down rather than towards zero keeps the remainder between 0 and 999 before the
    // epoch too: -250 ms splits into -1 s and 750 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return buffer;
}

// The index keeps the names apart and in snapshot order: index 0 with global-dlloverrides gives
// 000-global-dlloverrides.reg. rollback builds its own export names the same way, in another
// folder.
std::string exportName(std::size_t index, const std::string& executable) {
    char number[16];
    std::snprintf(number, sizeof number, "%03zu-", index);
    return number + executable + ".reg";
}

std::string description(const std::exception& error) { return error.what(); }

void writeJSON(const fs::path& file, const nlohmann::json& json) { writeFileAtomically(file, json.dump(2) + "\n"); }

// The routing lock of one bottle: an flock on a file in its routing folder, so transactions take
// turns whether they run in this process (each holder opens the file anew) or in another one.
class RoutingLock {
public:
    // Returns only with the lock held; a timeout or a file error leaves as a router error instead.
    // The folder has to come first because the lock file lives in it.
    explicit RoutingLock(const Bottle& bottle) {
        const fs::path folder = routingFolder(bottle);
        try {
            files::createFolders(folder);
        } catch (const std::exception& error) {
            throw Error::checkpointFailed(description(error));
        }
        // The steady clock keeps the wait at its length when the system time is changed meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + lockPatience;
        for (;;) {
            try {
                lock_.emplace(folder / ".routing.lock", FileLock::Mode::tryOnly);
                return;
            } catch (const LockBusyError&) {
                // Tested only after a failed attempt, so the lock is tried at least once.
                if (std::chrono::steady_clock::now() > deadline) throw Error::bottleBusy(bottle.name);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } catch (const FileError& error) {
                throw Error::checkpointFailed(description(error));
            }
        }
    }

private:
    // Optional so that the constructor can fill it inside its retry loop; from then on the lock
    // lasts as long as this object.
    std::optional<FileLock> lock_;
};

// absent and corrupt are kept apart because apply may start from nothing but stops at a corrupt
// receipt: the earlier routes it listed, which might need neutralizing, can no longer be told.
enum class ReceiptState { absent, valid, corrupt };

// The second value is set only together with valid. A receipt that is unreadable, does not decode,
// has another schema version or fails the plan's own validation counts as corrupt, without an
// exception for those cases.
std::pair<ReceiptState, std::optional<GraphicsExecutableRoutingReceipt>> readReceipt(const Bottle& bottle) {
    const fs::path file = receiptURL(bottle);
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a link with a missing target counts
    // as present and is judged by the read below.
    if (!fs::exists(fs::symlink_status(file, ec))) return {ReceiptState::absent, std::nullopt};
    try {
        auto receipt = jsoncoding::decodeDocument<GraphicsExecutableRoutingReceipt>(readRecordFile(file, receiptLimitBytes));
        if (receipt.schemaVersion != GraphicsExecutableRoutingReceipt::currentSchemaVersion)
            return {ReceiptState::corrupt, std::nullopt};
        // validate works on plans, so the receipt's fields are put back into one and pass the same
        // rules as a new plan. A receipt stores no title, hence the fixed text.
        GraphicsExecutableRoutingPlan plan;
        plan.steamAppID = receipt.steamAppID;
        plan.title = "receipt-validation";
        plan.selectedGameStack = receipt.selectedGameStack;
        plan.clientExecutable = receipt.clientExecutable;
        plan.routes = receipt.routes;
        plan.fingerprint = receipt.planFingerprint;
        validate(plan);
        return {ReceiptState::valid, std::move(receipt)};
    } catch (const FileError&) {
        return {ReceiptState::corrupt, std::nullopt};
    } catch (const DecodingError&) {
        return {ReceiptState::corrupt, std::nullopt};
    } catch (const GraphicsExecutableRouterError&) {
        return {ReceiptState::corrupt, std::nullopt};
    }
}

Error corruptReceipt(const Bottle& bottle) {
    return Error::invalidPlan("the existing executable-routing receipt is corrupt (" + receiptURL(bottle).string() +
                              "). Delete that file, then launch again: the game's routes are then written afresh.");
}

// Three answers: nothing when no record exists, the checkpoint's id when it can be read, and an
// empty string when a record is there but cannot be used. Callers must not treat the empty string
// as "no transaction pending".
std::optional<std::string> pendingCheckpoint(const Bottle& bottle) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(pendingURL(bottle), ec))) return std::nullopt;
    try {
        const auto record = jsoncoding::parseDocument(readRecordFile(pendingURL(bottle), pendingLimitBytes));
        jsoncoding::expectObject(record, "");
        return jsoncoding::requiredString(record, "checkpointID");
    } catch (const FileError&) {
        return std::string(); // present but unreadable: a transaction's state is unknown
    } catch (const DecodingError&) {
        return std::string();
    }
}

std::vector<std::string> watchedModules() {
    std::vector<std::string> modules = managedGraphicsModules();
    modules.insert(modules.end(), auxiliaryNativeModules().begin(), auxiliaryNativeModules().end());
    return modules;
}

// Only the name given is lowercased, so D3D11 matches d3d11 while the module lists themselves have
// to be in lower case.
bool isWatched(const std::string& name) {
    const auto modules = watchedModules();
    return std::find(modules.begin(), modules.end(), asciiLowercased(name)) != modules.end();
}

// No value of the bottle-wide key names a watched module.
void verifyNoGlobalGraphicsOverrides(const RegistryKeyState& global) {
    if (!global.exists) return;
    for (const auto& [name, value] : global.values)
        if (isWatched(name)) throw Error::verificationFailed(globalExecutable, name);
}

// Every route's key holds exactly the route's nine watched values.
void verify(const std::vector<GraphicsExecutableRoute>& routes, const std::vector<RegistryKeyState>& states) {
    // states must run parallel to routes, one entry for each route at the same index;
    // verifyRegistry builds them that way.
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const auto& route = routes[i];
        if (!states[i].exists)
            throw Error::registryCommandFailed("query " + route.registryKey(), "the key does not exist");
        std::map<std::string, std::string> values;
        // Names and values are compared without regard to ASCII case, so a value called D3D11 is
        // found as d3d11.
        for (const auto& [name, value] : states[i].values) values[asciiLowercased(name)] = asciiLowercased(value);
        // A managed module must be named by the route and by the key, with the same mode; missing
        // on either side is a failure.
        for (const auto& module : managedGraphicsModules()) {
            auto mode = route.dllOverrides.find(module);
            auto value = values.find(module);
            if (mode == route.dllOverrides.end() || value == values.end() || value->second != toString(mode->second))
                throw Error::verificationFailed(route.executable, module);
        }
        for (const auto& module : auxiliaryNativeModules()) {
            auto mode = route.dllOverrides.find(module);
            auto value = values.find(module);
            // An auxiliary module may be left out, but then on both sides: a route that does not
            // name it requires that the key has no such value, so a leftover from an earlier route
            // is caught here.
            const bool retained = mode == route.dllOverrides.end()
                                      ? value == values.end()
                                      : value != values.end() && value->second == toString(mode->second);
            if (!retained) throw Error::verificationFailed(route.executable, module);
        }
    }
}

void verifyRegistry(const std::vector<GraphicsExecutableRoute>& routes, GraphicsExecutableRegistryBackend& backend) {
    // The bottle-wide key goes first and the routes follow in order, so states[0] is the global
    // key and states[i + 1] belongs to routes[i]. All are fetched in one call to the backend.
    std::vector<std::string> keys = {globalDLLOverridesRegistryKey};
    for (const auto& route : routes) keys.push_back(route.registryKey());
    const auto states = backend.readKeys(keys);
    verifyNoGlobalGraphicsOverrides(states.at(0));
    verify(routes, std::vector<RegistryKeyState>(states.begin() + 1, states.end()));
}

// Puts the keys back as the snapshots recorded them, then exports them again to prove it.
// Returning normally means that every key matched; callers remove pending.json only after that.
void rollback(const std::vector<RegistrySnapshot>& snapshots, const fs::path& checkpoint,
              GraphicsExecutableRegistryBackend& backend) {
    // A key paired with no file did not exist before the transaction and has to be gone
    // afterwards. The list is built from the last snapshot to the first, which leaves the
    // bottle-wide key for the end.
    std::vector<std::pair<std::string, std::optional<fs::path>>> restore;
    for (auto snapshot = snapshots.rbegin(); snapshot != snapshots.rend(); ++snapshot) {
        // Checked while the list is built, so an incomplete snapshot stops the rollback before a
        // single key is restored.
        if (snapshot->existed && !snapshot->exportFile)
            throw Error::checkpointFailed("missing export for " + snapshot->executable);
        restore.emplace_back(snapshot->registryKey,
                             snapshot->existed ? std::optional(checkpoint / *snapshot->exportFile) : std::nullopt);
    }
    backend.restoreKeys(restore);

    // A folder of its own, because the export names equal those of the checkpoint and would
    // otherwise overwrite the files the rollback restores from.
    const fs::path verification = checkpoint / "rollback-verification";
    files::createFolders(verification);
    std::vector<std::pair<std::string, fs::path>> exports;
    for (std::size_t i = 0; i < snapshots.size(); ++i)
        exports.emplace_back(snapshots[i].registryKey, verification / exportName(i, snapshots[i].executable));
    const auto states = backend.exportKeys(exports);
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const auto& snapshot = snapshots[i];
        if (!snapshot.existed) {
            if (states.at(i).exists) throw Error::checkpointFailed("new key remained after rollback for " + snapshot.executable);
            continue;
        }
        if (!states.at(i).exists || !snapshot.exportSHA256)
            throw Error::checkpointFailed("restored key missing for " + snapshot.executable);
        // Compares digests of whole export files, so an additional or altered value anywhere in
        // the key fails, not just one of a watched module.
        if (sha256::hexOfFile(exports[i].second) != *snapshot.exportSHA256)
            throw Error::checkpointFailed("restored key differs for " + snapshot.executable);
    }
}

// Keeps the newest checkpoints (their names begin with the transaction time) and the one an
// unfinished transaction still needs.
void pruneCheckpoints(const Bottle& bottle) noexcept try {
    std::error_code ec;
    std::vector<fs::path> folders;
    // Links are skipped: they neither count towards the retained number nor get removed.
    for (const auto& entry : fs::directory_iterator(checkpointsURL(bottle), ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(entry.path());
    if (folders.size() <= retainedCheckpoints) return;
    std::sort(folders.begin(), folders.end());
    const auto pending = pendingCheckpoint(bottle);
    // The index is added to rather than subtracted from the unsigned size, which cannot wrap. With
    // two folders more than are retained, i takes 0 and 1, the two oldest.
    for (std::size_t i = 0; i + retainedCheckpoints < folders.size(); ++i) {
        if (pending && folders[i].filename() == *pending) continue;
        fs::remove_all(folders[i], ec); // best effort: a leftover folder is retried next time
    }
} catch (...) {
    // Runs while a transaction unwinds as well; an old folder left behind is removed next time.
}

// Finishes the bookkeeping of a transaction whose receipt was written, or rolls back one that
// was cut off after it may have changed the registry.
void recoverInterruptedTransaction(const Bottle& bottle, GraphicsExecutableRegistryBackend& backend,
                                   const std::function<void()>& beforeWrite) {
    const auto pending = pendingCheckpoint(bottle);
    if (!pending) return;
    // The receipt decides how far the earlier transaction came, as it is written after the
    // registry was verified and before pending.json is removed.
    const auto [state, receipt] = readReceipt(bottle);
    if (!pending->empty() && state == ReceiptState::valid && receipt->checkpointID == *pending) {
        // The receipt names this very checkpoint, so the registry changes were complete and only
        // the removal of the record was left to do.
        files::remove(pendingURL(bottle));
        return;
    }
    const fs::path checkpoint = checkpointsURL(bottle) / *pending;
    if (pending->empty()) {
        throw Error::checkpointFailed("an interrupted transaction cannot be recovered (its record " +
                                      pendingURL(bottle).string() + " is unreadable). Delete " +
                                      pendingURL(bottle).string() + " and launch again.");
    }
    RoutingCheckpointManifest manifest;
    const auto unrecoverable = [&](const std::string& reason) {
        return Error::checkpointFailed("an interrupted transaction cannot be recovered (" + reason + "). Delete " +
                                       pendingURL(bottle).string() + " and launch again.");
    };
    if (pending->empty()) throw unrecoverable("its record " + pendingURL(bottle).string() + " is unreadable");
    try {
        manifest = jsoncoding::decodeDocument<RoutingCheckpointManifest>(
            readRecordFile(checkpoint / "manifest.json", manifestLimitBytes));
    } catch (const FileError& error) {
        throw unrecoverable(description(error));
    } catch (const DecodingError& error) {
        throw unrecoverable(description(error));
    }
    // Asked only now, when a rollback is certain and its manifest has been read; the paths above
    // do not touch the registry.
    beforeWrite();
    try {
        rollback(manifest.snapshots, checkpoint, backend);
    } catch (const std::exception& error) {
        throw Error::rollbackFailed("an earlier per-executable graphics transaction was interrupted", description(error));
    }
    // Comes after a verified rollback. If the process ends earlier or the rollback throws, the
    // record stays and the next transaction starts the same rollback again.
    files::remove(pendingURL(bottle));
}

} // namespace

fs::path receiptURL(const Bottle& bottle) { return routingFolder(bottle) / "receipt.json"; }

fs::path checkpointsURL(const Bottle& bottle) { return routingFolder(bottle) / "checkpoints"; }

std::vector<GraphicsExecutableRoute> routesIncludingStaleNeutralizers(const std::vector<GraphicsExecutableRoute>& desired,
                                                                      const std::vector<GraphicsExecutableRoute>& previous) {
    std::map<std::string, GraphicsExecutableRoute> routes;
    // emplace leaves an existing entry alone, so the first of two routes for one executable wins.
    // The map also sorts the result by executable, which fixes the order of keys and snapshots.
    for (const auto& route : desired) routes.emplace(route.executable, route);
    for (const auto& route : previous)
        if (!routes.count(route.executable)) routes.emplace(route.executable, GraphicsExecutableRoute{route.executable, route.roles, builtinPolicy()});
    std::vector<GraphicsExecutableRoute> out;
    for (auto& [executable, route] : routes) out.push_back(std::move(route));
    return out;
}

// A corrupt receipt looks like an absent one to callers here; apply uses readReceipt to tell them
// apart.
std::optional<GraphicsExecutableRoutingReceipt> receipt(const Bottle& bottle) {
    auto [state, value] = readReceipt(bottle);
    return state == ReceiptState::valid ? value : std::nullopt;
}

// Answers from the files alone, without a look at the registry. An invalid plan, a missing receipt
// or an exception all mean "not prepared", which leads callers to apply and its full checks.
bool isPrepared(const GraphicsExecutableRoutingPlan& plan, const Bottle& bottle) {
    try {
        validate(plan);
        const auto current = receipt(bottle);
        if (!current) return false;
        // A record naming the receipt's own checkpoint is harmless, since that transaction was
        // complete but for the cleanup. Any other means that the registry may have changed after
        // this receipt.
        if (auto pending = pendingCheckpoint(bottle); pending && *pending != current->checkpointID) return false;
        return current->steamAppID == plan.steamAppID && current->selectedGameStack == plan.selectedGameStack &&
               current->planFingerprint == plan.fingerprint && current->routes == plan.routes;
    } catch (const std::exception&) {
        return false;
    }
}

bool isPrepared(const GraphicsExecutableRoutingPlan& plan, const Bottle& bottle,
                GraphicsExecutableRegistryBackend& backend) {
    // The file comparison comes first because it can say no without starting a registry session.
    if (!isPrepared(plan, bottle)) return false;
    bool prepared = false;
    try {
        verifyRegistry(plan.routes, backend);
        prepared = true;
    } catch (const std::exception&) {
    }
    // Callers go on to apply when this answers false; the reading session must not make the
    // bottle look busy then.
    try {
        backend.settle();
    } catch (const std::exception&) {
    }
    return prepared;
}

// Supplies the real registry, the current time and a new identifier; the other overload takes all
// three as arguments, so a caller can fix them.
GraphicsExecutableRoutingReceipt apply(const GraphicsExecutableRoutingPlan& plan, const WineProcess& wine,
                                       const IdleCheck& isBottleIdle) {
    WineGraphicsExecutableRegistryBackend backend(wine);
    return apply(plan, wine.bottle, isBottleIdle, backend, Clock::now(), newUUIDString());
}

GraphicsExecutableRoutingReceipt apply(const GraphicsExecutableRoutingPlan& plan, const Bottle& bottle,
                                       const IdleCheck& isBottleIdle, GraphicsExecutableRegistryBackend& backend,
                                       Clock::time_point now, const std::string& transactionID) {
    // Declared first and therefore destroyed last: the session's release and the pruning below
    // still happen under the lock.
    RoutingLock lock(bottle);
    StepBoundary::reach("routing.locked");
    if (!idleSoon(isBottleIdle, bottle)) throw Error::bottleBusy(bottle.name);
    validate(plan);

    // One Wine session serves the whole transaction; letting it end between the checkpoint's
    // export and the import would boot Wine twice. Released on every way out.
    struct Session {
        // A reference to the caller's backend, which has to outlive this object; the destructor
        // also runs when a step below throws.
        GraphicsExecutableRegistryBackend& backend;
        ~Session() { backend.releaseSession(); }
    } session{backend};
    backend.holdSession();

    // Every registry write first makes sure that nothing but this transaction's own session
    // runs in the bottle, so a program started meanwhile stops the transaction instead of
    // seeing it half done. When that cannot be told, the session is let go and the caller's
    // idle check asked once it has ended.
    const auto beforeWrite = [&] {
        if (backend.onlyHeldSessionRuns()) return;
        backend.settle();
        if (!idleSoon(isBottleIdle, bottle)) throw Error::bottleBusy(bottle.name);
    };
    // Must come before the export below, or the half-changed keys of an interrupted transaction
    // would be recorded as the state to go back to.
    recoverInterruptedTransaction(bottle, backend, beforeWrite);

    const std::string time = timestamp(now);
    // The folder name is the time without colons followed by the identifier: 00:00:01.500Z becomes
    // 00-00-01.500Z. The leading time gives the sort order, and the identifier separates
    // transactions of the same millisecond.
    std::string id = time;
    std::replace(id.begin(), id.end(), ':', '-');
    id += "-" + asciiLowercased(transactionID);
    const fs::path checkpoint = checkpointsURL(bottle) / id;
    try {
        files::createFolders(checkpoint);
    } catch (const std::exception& error) {
        throw Error::checkpointFailed(description(error));
    }
    // Prunes on success and on failure alike. During unwinding pending.json may still be there,
    // and pruneCheckpoints then spares the checkpoint it names.
    struct Pruning {
        const Bottle& bottle;
        ~Pruning() { pruneCheckpoints(bottle); }
    } pruning{bottle};

    auto [previousState, previous] = readReceipt(bottle);
    if (previousState == ReceiptState::corrupt) throw corruptReceipt(bottle);

    std::vector<GraphicsExecutableRoute> routes;
    std::vector<RegistrySnapshot> snapshots;
    RegistryKeyState global;
    try {
        routes = routesIncludingStaleNeutralizers(plan.routes, previous ? previous->routes : std::vector<GraphicsExecutableRoute>{});
        // Index 0 is the bottle-wide key and index n is routes[n - 1]. exports and states below
        // use the same indexes.
        snapshots.push_back({globalExecutable, globalDLLOverridesRegistryKey, false, {}, {}});
        for (std::size_t n = 1; n <= routes.size(); ++n)
            snapshots.push_back({routes[n - 1].executable, routes[n - 1].registryKey(), false, {}, {}});
        std::vector<std::pair<std::string, fs::path>> exports;
        for (std::size_t i = 0; i < snapshots.size(); ++i)
            exports.emplace_back(snapshots[i].registryKey, checkpoint / exportName(i, snapshots[i].executable));
        const auto states = backend.exportKeys(exports);
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            // The snapshot keeps existed as false and has no file or digest, which makes a
            // rollback remove the key.
            if (!states.at(i).exists) continue;
            snapshots[i].existed = true;
            snapshots[i].exportFile = exports[i].second.filename().string();
            snapshots[i].exportSHA256 = sha256::hexOfFile(exports[i].second);
        }
        global = states.at(0);
        // The manifest is written before the record that points to it, so a record found later
        // names a checkpoint whose manifest was complete.
        writeJSON(checkpoint / "manifest.json", RoutingCheckpointManifest{1, id, time, plan.fingerprint, snapshots});
        // From here on an interruption is noticed by the next transaction. No routing change may
        // come before this line.
        writeJSON(pendingURL(bottle), jsoncoding::json{{"checkpointID", id}});
        StepBoundary::reach("routing.checkpoint-written");
    } catch (const Error&) {
        // Already a router error with its own meaning; wrapping it again as checkpointFailed would
        // hide its kind.
        throw;
    } catch (const std::exception& error) {
        throw Error::checkpointFailed(description(error));
    }

    bool changed = false;
    try {
        // Walks the copy taken at export time, so removing values does not disturb the loop.
        // Values for modules that are not watched stay in the bottle-wide key.
        if (global.exists)
            for (const auto& [name, value] : global.values)
                if (isWatched(name)) {
                    beforeWrite();
                    changed = true;
                    backend.removeString(name, globalDLLOverridesRegistryKey);
                }
        beforeWrite();
        // Set before the write rather than after it, because a call that throws may have written
        // part of its changes. If the check above throws first and nothing was removed, it stays
        // false and no rollback is run.
        changed = true;
        backend.applyRoutes(routes);
        // Reads the keys back instead of trusting the calls, and covers the neutralized routes and
        // the bottle-wide key as well.
        verifyRegistry(routes, backend);

        // Lists the plan's routes and not the neutralized ones. Otherwise isPrepared would never
        // match after a stale route; the neutralized keys stay in the registry but are not carried
        // into the next transaction.
        GraphicsExecutableRoutingReceipt written{GraphicsExecutableRoutingReceipt::currentSchemaVersion,
                                                 time,
                                                 plan.fingerprint,
                                                 plan.steamAppID,
                                                 plan.selectedGameStack,
                                                 plan.clientExecutable,
                                                 id,
                                                 plan.routes};
        // The receipt goes first and the record second. Cut off between the two, the next
        // transaction finds the matching receipt and only removes the record; the reverse order
        // would lose that proof.
        writeJSON(receiptURL(bottle), written);
        files::remove(pendingURL(bottle));
        backend.settle();
        return written;
    } catch (const std::exception& failure) {
        // The registry is as it was, so the record is dropped and the failure passed on unchanged,
        // for instance bottleBusy. The error code keeps a failed removal from replacing it.
        if (!changed) {
            std::error_code ignored;
            fs::remove(pendingURL(bottle), ignored);
            throw;
        }
        try {
            rollback(snapshots, checkpoint, backend);
        } catch (const std::exception& rollbackError) {
            backend.settle();
            // The record stays, so the next transaction tries the rollback again first.
            throw Error::rollbackFailed(description(failure), description(rollbackError));
        }
        // If this removal fails, the next transaction repeats the rollback to the same exported
        // state before it does anything else.
        std::error_code ignored;
        fs::remove(pendingURL(bottle), ignored);
        backend.settle();
        throw Error::transactionFailed(description(failure));
    }
}

} // namespace kw::GraphicsExecutableRouter

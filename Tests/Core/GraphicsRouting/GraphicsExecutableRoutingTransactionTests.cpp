/*
 * Runs the graphics routing transaction against an in-memory registry and a bottle in a temporary
 * folder, then checks what it leaves behind after success, refusal, failure and sudden death. A
 * test derives a plan and hands it to the transaction. It then compares the registry keys with the
 * expected policies and asks whether the plan counts as prepared. The receipt, the checkpoints and
 * the pending record on disk carry state from one apply to the next, so several tests edit or
 * replace those files between two applies. Faults come in through the idle check, the registry's
 * hook before an operation, or a step hook.
 */
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Support/InMemoryRegistryBackend.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kw;
namespace router = kw::GraphicsExecutableRouter;
namespace fs = std::filesystem;
using Mode = DLLOverrideMode;

namespace {

const std::string globalKey = router::globalDLLOverridesRegistryKey;

LaunchRolePlan transactionRole(LaunchRole kind, std::string executable, GraphicsStack stack) {
    LaunchRolePlan plan;
    plan.role = kind;
    plan.executable = std::move(executable);
    plan.graphicsStack = stack;
    return plan;
}

// The game role goes last, after the extra roles, and its stack is also the one passed to derive.
// The result can hold routes for executables the launch does not name, such as steam.exe, so tests
// look routes up by key or walk the whole list.
GraphicsExecutableRoutingPlan planFor(const std::string& game, GraphicsStack stack,
                                      std::vector<LaunchRolePlan> extra = {}) {
    LaunchPlan launch;
    launch.steamAppID = 42;
    launch.title = "Title";
    launch.roles = std::move(extra);
    launch.roles.push_back(transactionRole(LaunchRole::game, game, stack));
    return router::derive(launch, stack);
}

std::string appDefaults(const std::string& exe) { return "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + exe + "\\DllOverrides"; }

// Turns a policy into the form the registry returns. Comparing whole maps makes a leftover or
// missing value fail a test, not just a wrong one.
RegistryStringValues valuesOf(const router::Policy& policy) {
    RegistryStringValues out;
    for (const auto& [module, mode] : policy) out[module] = toString(mode);
    return out;
}

// Stands for the process being killed: no handler of the transaction catches it.
struct Killed {};

// One bottle with its own registry and transaction counter. The folder is declared before the
// bottle because members are initialised in declaration order and the prefix path is built from
// it.
struct Fixture {
    test::TempDir dir{"routing"};
    Bottle bottle{"main", dir.path() / "prefix"};
    test::InMemoryRegistryBackend registry;
    int transaction = 0;

    Fixture() {
        fs::create_directories(bottle.prefix / "drive_c");
        // An override that routing does not watch. It has to come through a transaction unchanged.
        registry.put(globalKey, {{"winemenubuilder.exe", ""}});
    }

    // Gives each transaction its own time and identifier. The counter rises before use, so the
    // first apply runs at second 1767608431, which is 2026-01-05T10:20:31Z, with an identifier
    // ending in 1. The last digit repeats after ten applies, but the time still differs. An apply
    // that throws uses up a number too.
    GraphicsExecutableRoutingReceipt apply(const GraphicsExecutableRoutingPlan& plan,
                                           router::IdleCheck idle = [](const Bottle&) { return true; }) {
        ++transaction;
        const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'767'608'430 + transaction));
        return router::apply(plan, bottle, idle, registry, now, "9F1C0000-0000-4000-8000-00000000000" + std::to_string(transaction % 10));
    }

    std::vector<fs::path> checkpoints() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(router::checkpointsURL(bottle), ec)) out.push_back(entry.path());
        // Directory order is unspecified. Names begin with the timestamp, so sorting them puts the
        // oldest checkpoint first.
        std::sort(out.begin(), out.end());
        return out;
    }
};


} // namespace

TEST(GraphicsExecutableRoutingTransaction, AppliesVerifiesAndRecordsAReceipt) {
    Fixture f;
    // This put adds to the key made by the fixture: the winemenubuilder.exe entry is still
    // expected further down.
    f.registry.put(globalKey, {{"D3D11", "native"}, {"xaudio2_7", "native"}});
    const auto plan = planFor("game.exe", GraphicsStack::dxvk);
    ASSERT_FALSE(router::isPrepared(plan, f.bottle));

    const auto receipt = f.apply(plan);
    EXPECT_EQ(receipt.appliedAt, "2026-01-05T10:20:31.000Z");
    // The identifier is the time with its colons turned into dashes, then the UUID in lower case:
    // 10:20:31 becomes 10-20-31 and 9F1C becomes 9f1c.
    EXPECT_EQ(receipt.checkpointID, "2026-01-05T10-20-31.000Z-9f1c0000-0000-4000-8000-000000000001");
    EXPECT_EQ(receipt.routes, plan.routes);
    EXPECT_EQ(router::receipt(f.bottle), receipt);
    EXPECT_TRUE(router::isPrepared(plan, f.bottle));
    EXPECT_TRUE(router::isPrepared(plan, f.bottle, f.registry));

    // Each route key holds exactly its nine watched values; the bottle-wide key lost only D3D11.
    for (const auto& route : plan.routes) EXPECT_EQ(f.registry.values(route.registryKey()), valuesOf(route.dllOverrides));
    // The value was stored as D3D11 while the policies say d3d11, so the removal has to ignore
    // case. xaudio2_7 is not a watched module and stays.
    EXPECT_EQ(f.registry.values(globalKey), (RegistryStringValues{{"winemenubuilder.exe", ""}, {"xaudio2_7", "native"}}));

    // The checkpoint saved the bottle-wide key and recorded that no route key existed.
    const auto manifest = nlohmann::json::parse(readFile(f.checkpoints().at(0) / "manifest.json"))
                              .get<router::RoutingCheckpointManifest>();
    // One snapshot for each route plus one for the bottle-wide key, which comes first and
    // therefore gets the number 000.
    ASSERT_EQ(manifest.snapshots.size(), plan.routes.size() + 1);
    EXPECT_EQ(manifest.snapshots[0].exportFile, "000-global-dlloverrides.reg");
    EXPECT_TRUE(manifest.snapshots[0].existed);
    EXPECT_FALSE(manifest.snapshots[1].existed);
    // A key that did not exist has no export, hence no hash. The rollback has to remove such a
    // key, not restore it.
    EXPECT_FALSE(manifest.snapshots[1].exportSHA256);

    // A second apply of the same plan runs completely and records an equal receipt.
    const auto again = f.apply(plan);
    EXPECT_EQ(again.routes, receipt.routes);
    EXPECT_EQ(again.planFingerprint, receipt.planFingerprint);
    EXPECT_NE(again.checkpointID, receipt.checkpointID);

    // The registry changed behind the receipt's back: only the backend form notices.
    f.registry.put(appDefaults("game.exe"), {{"d3d11", "builtin"}});
    EXPECT_TRUE(router::isPrepared(plan, f.bottle));
    EXPECT_FALSE(router::isPrepared(plan, f.bottle, f.registry));
}

TEST(GraphicsExecutableRoutingTransaction, StaleRoutesAreNeutralisedAndLeaveTheReceipt) {
    Fixture f;
    f.apply(planFor("old.exe", GraphicsStack::dxvk));
    const auto second = planFor("new.exe", GraphicsStack::dxvk);
    const auto receipt = f.apply(second);
    // A stale route is not deleted: its key stays and holds the builtin policy.
    EXPECT_EQ(f.registry.values(appDefaults("old.exe")), valuesOf(router::builtinPolicy()));
    EXPECT_EQ(receipt.routes, second.routes);
    // A third plan no longer neutralises old.exe: it is not in the last receipt.
    f.registry.put(appDefaults("old.exe"), {{"d3d11", "native"}});
    f.apply(planFor("third.exe", GraphicsStack::dxvk));
    EXPECT_EQ(f.registry.values(appDefaults("old.exe"))->at("d3d11"), "native");
    EXPECT_EQ(f.registry.values(appDefaults("new.exe")), valuesOf(router::builtinPolicy()));
}

TEST(GraphicsExecutableRoutingTransaction, ABusyBottleIsRefusedBeforeAnythingElse) {
    Fixture f;
    auto invalid = planFor("game.exe", GraphicsStack::dxvk);
    // The plan is now wrong as well as the bottle busy. Getting the busy message shows that the
    // idle check comes before the plan is validated.
    invalid.fingerprint = "edited";
    EXPECT_EQ(test::errorText([&] { f.apply(invalid, [](const Bottle&) { return false; }); }),
              "Bottle main is running. Quit its Windows apps before changing per-executable graphics routes.");
    EXPECT_TRUE(f.checkpoints().empty());
    EXPECT_EQ(f.registry.count("exportKey") + f.registry.count("keyExists"), 0u);

    // Idle at the start but busy again before the import: nothing was changed, nothing is rolled back.
    int calls = 0;
    // The first idle check answers true and the next one false, so the refusal comes from a later
    // check.
    EXPECT_EQ(test::errorText([&] { f.apply(planFor("game.exe", GraphicsStack::dxvk), [&](const Bottle&) { return ++calls == 1; }); }),
              "Bottle main is running. Quit its Windows apps before changing per-executable graphics routes.");
    EXPECT_EQ(f.registry.count("applyRoutes"), 0u);
    EXPECT_FALSE(f.registry.values(appDefaults("game.exe")));
    EXPECT_FALSE(fs::exists(router::receiptURL(f.bottle)));
}

TEST(GraphicsExecutableRoutingTransaction, ACorruptReceiptIsRefusedByNameWithWhatToDo) {
    Fixture f;
    const auto plan = planFor("game.exe", GraphicsStack::dxvk);
    f.apply(plan);
    auto json = nlohmann::json::parse(readFile(router::receiptURL(f.bottle)));
    // Changes one override but leaves the stored fingerprint, so the file is still well-formed
    // JSON and only the comparison can expose the edit.
    json["routes"][0]["dllOverrides"]["d3d12"] = "native"; // fingerprint no longer matches
    writeFileAtomically(router::receiptURL(f.bottle), json.dump(2));

    // Readers treat a corrupt receipt as none at all. Only apply reports it as an error.
    EXPECT_FALSE(router::receipt(f.bottle));
    EXPECT_FALSE(router::isPrepared(plan, f.bottle));
    const std::string text = test::errorText([&] { f.apply(plan); });
    EXPECT_EQ(text, "The per-executable graphics plan is invalid: the existing executable-routing receipt is corrupt (" +
                        router::receiptURL(f.bottle).string() +
                        "). Delete that file, then launch again: the game's routes are then written afresh.");
    fs::remove(router::receiptURL(f.bottle));
    EXPECT_NO_THROW(f.apply(plan));
}

// The transaction's records are read only from bounded regular files: a pipe or an oversized
// file in their place is refused at once, never waited on or read whole.
TEST(GraphicsExecutableRoutingTransaction, RecordsThatAreNotSmallRegularFilesAreRefusedAtOnce) {
    Fixture f;
    const auto plan = planFor("game.exe", GraphicsStack::dxvk);
    const auto receipt = f.apply(plan);
    const fs::path file = router::receiptURL(f.bottle);
    const fs::path pending = file.parent_path() / "pending.json";
    const std::string text = readFile(file);

    // A read that blocks on a pipe would wait for ever: the alarm ends the test as a failure.
    ::alarm(30);
    fs::remove(file);
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang here.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(router::receipt(f.bottle));
    EXPECT_FALSE(router::isPrepared(plan, f.bottle));
    EXPECT_NE(test::errorText([&] { f.apply(plan); }).find("the existing executable-routing receipt is corrupt"),
              std::string::npos);
    fs::remove(file);
    // Trailing spaces are valid JSON, so only the size can be the reason for refusing this file.
    // The same text without them is accepted again below.
    writeFileAtomically(file, text + std::string(1024 * 1024, ' ')); // a valid receipt past the bound
    EXPECT_FALSE(router::receipt(f.bottle));
    writeFileAtomically(file, text);
    EXPECT_EQ(router::receipt(f.bottle), receipt);

    // The receipt is valid again at this point, so it is the unreadable pending record alone that
    // makes the plan count as unprepared.
    ASSERT_EQ(::mkfifo(pending.c_str(), 0600), 0);
    EXPECT_FALSE(router::isPrepared(plan, f.bottle));
    const std::string error = test::errorText([&] { f.apply(plan); });
    ::alarm(0);
    // The alarm is cancelled before these checks. Left armed, its signal would kill the process
    // during a later test.
    EXPECT_NE(error.find("an interrupted transaction cannot be recovered (its record " + pending.string() +
                         " is unreadable)"),
              std::string::npos)
        << error;
}

TEST(GraphicsExecutableRoutingTransaction, AWrongTypeInARecordNamesTheKey) {
    Fixture f;
    const auto plan = planFor("game.exe", GraphicsStack::dxvk);
    const auto receipt = f.apply(plan);
    // The sample serves only to pick the type to decode. The answer is the key named by the error,
    // or <decoded> when decoding succeeds, which serves as the control case.
    const auto keyOf = [](auto sample, const nlohmann::json& document) {
        try {
            jsoncoding::decodeDocument<decltype(sample)>(document.dump());
        } catch (const DecodingError& error) {
            return error.key();
        }
        return std::string("<decoded>");
    };
    auto bad = nlohmann::json(receipt);
    bad["steamAppID"] = "42";
    EXPECT_EQ(keyOf(receipt, bad), "steamAppID");
    bad = nlohmann::json(receipt);
    bad["routes"] = nlohmann::json::object();
    EXPECT_EQ(keyOf(receipt, bad), "routes");

    // A checkpoint's manifest an interrupted transaction needs: the refusal names the key.
    const fs::path manifestFile = f.checkpoints().at(0) / "manifest.json";
    auto manifest = nlohmann::json::parse(readFile(manifestFile));
    EXPECT_EQ(keyOf(router::RoutingCheckpointManifest{}, manifest), "<decoded>");
    manifest["snapshots"][0]["existed"] = "yes";
    // The error names the innermost key, not the snapshots list around it.
    EXPECT_EQ(keyOf(router::RoutingCheckpointManifest{}, manifest), "existed");
    writeFileAtomically(manifestFile, manifest.dump(2));
    const fs::path pending = router::receiptURL(f.bottle).parent_path() / "pending.json";
    writeFileAtomically(pending, nlohmann::json{{"checkpointID", f.checkpoints().at(0).filename().string()}}.dump());
    // With the receipt in place its checkpoint identifier would match the record, the transaction
    // would count as finished and the broken manifest would never be needed.
    fs::remove(router::receiptURL(f.bottle));
    const std::string error = test::errorText([&] { f.apply(plan); });
    EXPECT_NE(error.find("an interrupted transaction cannot be recovered (Expected to decode a Boolean for key "
                         "\"existed\" but found another JSON type.)"),
              std::string::npos)
        << error;

    // Here the record itself has the wrong type, so the message blames the record and not the
    // manifest it should lead to.
    writeFileAtomically(pending, nlohmann::json{{"checkpointID", 7}}.dump());
    EXPECT_NE(test::errorText([&] { f.apply(plan); }).find("(its record " + pending.string() + " is unreadable)"),
              std::string::npos);
}

TEST(GraphicsExecutableRoutingTransaction, KeepsOnlyTheNewestCheckpoints) {
    Fixture f;
    const auto plan = planFor("game.exe", GraphicsStack::dxmt);
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(f.apply(plan).checkpointID);
    const auto kept = f.checkpoints();
    ASSERT_EQ(kept.size(), router::retainedCheckpoints);
    // Compares with the tail of the identifiers, oldest first: if five of the eight were kept,
    // kept[0] would have to be ids[3].
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].filename(), ids[ids.size() - kept.size() + i]);
}

TEST(GraphicsExecutableRoutingTransaction, AFailedImportIsRolledBackByteForByte) {
    Fixture f;
    // The custom value is not part of any policy. It shows that the rollback restores the whole
    // key, not just the watched modules.
    f.registry.put(appDefaults("game.exe"), {{"d3d11", "native"}, {"custom", "kept"}});
    const auto before = f.registry.values(appDefaults("game.exe"));
    // The routes go in, then reading them back fails.
    f.registry.beforeOperation = [&](const std::string& operation) {
        // Fails reads only between the import and the first key deletion. Once the rollback starts
        // deleting, its own reads succeed, so the test sees a completed rollback and not a second
        // failure.
        if (operation == "stringValues" && f.registry.count("applyRoutes") == 1 && f.registry.count("deleteKey") == 0)
            throw GraphicsExecutableRouterError::registryCommandFailed("export x", "exit 5: broken");
    };
    const std::string text = test::errorText([&] { f.apply(planFor("game.exe", GraphicsStack::dxvk)); });
    EXPECT_EQ(text, "The per-executable graphics transaction failed and was rolled back: Wine registry operation "
                    "'export x' failed: exit 5: broken");
    EXPECT_EQ(f.registry.values(appDefaults("game.exe")), before);
    EXPECT_FALSE(f.registry.values(appDefaults("steam.exe"))); // created by the import, gone again
    EXPECT_FALSE(fs::exists(router::receiptURL(f.bottle)));
    EXPECT_TRUE(fs::exists(f.checkpoints().at(0) / "rollback-verification"));
}

// The process dies at every operation boundary of a transaction replacing plan A by plan B; the
// registry is then A's or B's, isPrepared says which, and the next apply ends as B.
TEST(GraphicsExecutableRoutingTransaction, SurvivesBeingKilledAtEveryStep) {
    const auto planA = planFor("alpha.exe", GraphicsStack::dxvk);
    const auto planB = planFor("beta.exe", GraphicsStack::dxvk);
    std::size_t operations = 0;
    {
        // A dry run counts the registry operations of the second apply. The hook goes in after
        // plan A so that only plan B's operations are counted.
        Fixture f;
        f.apply(planA);
        f.registry.beforeOperation = [&](const std::string&) { ++operations; };
        f.apply(planB);
    }
    ASSERT_GT(operations, 3u);
    for (std::size_t kill = 1; kill <= operations; ++kill) {
        Fixture f;
        f.apply(planA);
        std::size_t seen = 0;
        f.registry.beforeOperation = [&](const std::string&) {
            // Throws before the chosen operation takes effect, so kill point 1 dies with no
            // operation of plan B done.
            if (++seen == kill) throw Killed{};
        };
        EXPECT_THROW(f.apply(planB), Killed) << "kill point " << kill;
        f.registry.beforeOperation = nullptr;

        // The import is a single operation, so the presence of beta.exe tells whether all of plan
        // B's routes went in, including the neutralised alpha.exe.
        const bool wroteB = f.registry.values(appDefaults("beta.exe")).has_value();
        if (wroteB) {
            EXPECT_EQ(f.registry.values(appDefaults("alpha.exe")), valuesOf(router::builtinPolicy())) << kill;
        } else {
            EXPECT_EQ(f.registry.values(appDefaults("alpha.exe")), valuesOf(router::gamePolicy(GraphicsStack::dxvk))) << kill;
        }
        // Neither plan has to count as prepared after a kill. What must not happen is a claim for
        // a plan whose routes the registry does not hold.
        EXPECT_FALSE(router::isPrepared(planB, f.bottle) && !wroteB) << kill;
        EXPECT_FALSE(router::isPrepared(planA, f.bottle) && wroteB) << kill;

        f.apply(planB);
        EXPECT_TRUE(router::isPrepared(planB, f.bottle, f.registry)) << kill;
        EXPECT_EQ(f.registry.values(appDefaults("alpha.exe")), valuesOf(router::builtinPolicy())) << kill;
    }
    RecordProperty("killPoints", static_cast<int>(operations));
}

TEST(GraphicsExecutableRoutingTransaction, ConcurrentAppliesOnOneBottleTakeTurns) {
    Fixture f;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    f.registry.beforeOperation = [&](const std::string& operation) {
        if (operation != "applyRoutes") return;
        if (++inside > 1) ++overlap;
        // Holds the import open long enough for a second apply without a lock to run into it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --inside;
    };
    const auto first = planFor("first.exe", GraphicsStack::dxvk);
    const auto second = planFor("second.exe", GraphicsStack::dxvk);
    // The second apply starts once the first holds the lock.
    std::promise<void> firstLocked;
    auto locked = firstLocked.get_future();
    std::atomic<bool> signalled{false};
    StepBoundary::setHookForTesting([&](std::string_view step) {
        // The hook fires for the second apply too, and setting a promise twice throws, so only the
        // first signal gets through.
        if (step == "routing.locked" && !signalled.exchange(true)) firstLocked.set_value();
    });
    // Calls the router directly because the fixture's helper changes a plain counter, which two
    // threads must not do at once.
    auto a = std::async(std::launch::async, [&] {
        return router::apply(first, f.bottle, [](const Bottle&) { return true; }, f.registry,
                             std::chrono::system_clock::now(), "00000000-0000-4000-8000-00000000000A");
    });
    locked.wait();
    auto b = std::async(std::launch::async, [&] {
        return router::apply(second, f.bottle, [](const Bottle&) { return true; }, f.registry,
                             std::chrono::system_clock::now() + std::chrono::seconds(1), "00000000-0000-4000-8000-00000000000B");
    });
    a.get();
    b.get();
    // The hook refers to locals of this test, so it is removed once both applies have ended and
    // before those locals go away.
    StepBoundary::setHookForTesting({});
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_TRUE(router::isPrepared(second, f.bottle, f.registry));
    // The second apply can neutralise first.exe only if it reads the receipt after its turn has
    // come, not before waiting.
    EXPECT_EQ(f.registry.values(appDefaults("first.exe")), valuesOf(router::builtinPolicy()));
}

// Killed after the receipt was written but before the transaction's record went: the receipt
// stands, and the next transaction only clears the record.
TEST(GraphicsExecutableRoutingTransaction, ARecordLeftBehindAfterTheReceiptCountsAsFinished) {
    Fixture f;
    const auto plan = planFor("game.exe", GraphicsStack::dxvk);
    const auto receipt = f.apply(plan);
    const fs::path pending = router::receiptURL(f.bottle).parent_path() / "pending.json";
    writeFileAtomically(pending, nlohmann::json{{"checkpointID", receipt.checkpointID}}.dump());
    EXPECT_TRUE(router::isPrepared(plan, f.bottle));
    f.apply(plan);
    EXPECT_FALSE(fs::exists(pending));
    // The game's keys did not exist before the first apply, so undoing that apply would have had
    // to delete them.
    EXPECT_EQ(f.registry.count("deleteKey"), 0u); // nothing was rolled back

    // A record naming another transaction means the receipt may not match the registry.
    writeFileAtomically(pending, nlohmann::json{{"checkpointID", "2020-01-01T00-00-00.000Z-x"}}.dump());
    EXPECT_FALSE(router::isPrepared(plan, f.bottle));
    // Searching backwards from position 0 makes this a test of how the message starts. No
    // checkpoint has the recorded name, so apply refuses to go on instead of dropping the record.
    EXPECT_EQ(test::errorText([&] { f.apply(plan); }).rfind("Could not create the graphics routing checkpoint: an interrupted "
                                                        "transaction cannot be recovered", 0),
              0u);
}

// Bottle creation and runtime binding under power loss: cut at each progress line and binding
// step of a creation and after it returned, and at each step of a first binding and a migration
// (staged, linked, replaced) and after they returned, on a file system that keeps only what was
// synced. A bottle is then whole and bound, or not there and made again.
// The registry files Wine writes into the prefix are Wine's own and are not judged here.

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Core/Bottles/BottlesTesting.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Support/PowerLossSweep.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

std::optional<BottleMetadata> bottleMetadataOf(const Bottle& bottle) {
    try {
        return BottleMetadata::decode(test::slurp(bottle.metadataURL()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST(BottlesPowerLoss, CreationAndBindingLeaveAWholeBottleOrNone) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    test::TempSupportRoot root("bottles-powerloss");
    test::ScriptRuntime runtime(root / "rt");
    const BottleManager store(runtime.runtime(), [](const Bottle&) { return true; });
    const Bottle bottle = store.bottle("main");
    const std::string wine = runtime.runtime().wineBinary.string();

    const auto created = test::sweepPowerLoss(
        mount.crashFs(),
        {"bottle creation", [&] { fs::remove_all(KWPaths::bottles()); },
         [&] { store.create("main", "win10", [](const std::string&) { StepBoundary::reach("test.progress-line"); }); },
         [] {},
         [&] {
             if (!bottle.exists()) {
                 EXPECT_TRUE(store.list().empty());
                 EXPECT_NO_THROW(store.create("main"));
                 EXPECT_TRUE(bottle.exists());
                 return test::Survived::old;
             }
             const auto metadata = bottleMetadataOf(bottle);
             EXPECT_TRUE(metadata) << "a bottle without its binding";
             return metadata && metadata->runtimeBin == wine ? test::Survived::fresh : test::Survived::other;
         }});
    EXPECT_EQ(created.other, 0u);

    // The same binding a second runtime migrates to.
    test::ScriptRuntime second(root / "rt2");
    const std::string secondWine = second.runtime().wineBinary.string();
    auto bindingIs = [&](const std::optional<std::string>& expected) {
        const auto metadata = bottleMetadataOf(bottle);
        return expected ? metadata && metadata->runtimeBin == *expected : !fs::exists(bottle.metadataURL());
    };
    auto freshPrefix = [&] {
        fs::remove_all(KWPaths::bottles());
        fs::create_directories(bottle.driveC());
        std::ofstream(bottle.prefix / "system.reg") << "";
    };
    const auto bound = test::sweepPowerLoss(
        mount.crashFs(), {"bottle runtime binding", freshPrefix, [&] { store.bindRuntime(runtime.runtime(), bottle); },
                          [] {},
                          [&] {
                              if (bindingIs(std::nullopt)) return test::Survived::old;
                              return bindingIs(wine) ? test::Survived::fresh : test::Survived::other;
                          }});
    EXPECT_EQ(bound.other, 0u);
    const auto migrated = test::sweepPowerLoss(
        mount.crashFs(), {"bottle runtime migration",
                          [&] {
                              freshPrefix();
                              store.bindRuntime(runtime.runtime(), bottle);
                          },
                          [&] { store.migrateRuntime(second.runtime(), bottle); }, [] {},
                          [&] {
                              if (bindingIs(wine)) return test::Survived::old;
                              return bindingIs(secondWine) ? test::Survived::fresh : test::Survived::other;
                          }});
    EXPECT_EQ(migrated.other, 0u);
}

} // namespace
} // namespace kw

// A per-game settings save under power loss: cut at each of its steps and after it returned, on a
// file system that keeps only what was synced; the stored settings are then the old or the new.

#include "Core/ManagedSessions/ManagedSessionsTesting.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"
#include "Support/PowerLossSweep.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(ManagedGameSettingsPowerLoss, ASaveLeavesTheOldSettingsOrTheNew) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    test::SettingsSaveWorkspace fixture;
    CompatibilityUserOverride before, after;
    before.windowsVersion = WindowsVersion::windows10;
    after.windowsVersion = WindowsVersion::windows7;
    const auto save = [&](const CompatibilityUserOverride& chosen) {
        ManagedGameSettings::save(chosen, fixture.game, fixture.entry, fixture.workspace, fixture.services);
    };
    const auto tally = test::sweepPowerLoss(
        mount.crashFs(), {"per-game settings save", [&] { save(before); }, [&] { save(after); }, [] {},
                          [&] {
                              const auto stored =
                                  ManagedGameSettings::storedOverride(fixture.game, fixture.entry, fixture.bottle);
                              if (stored == before) return test::Survived::old;
                              if (stored == after) return test::Survived::fresh;
                              return test::Survived::other;
                          }});
    EXPECT_EQ(tally.other, 0u);
}

} // namespace
} // namespace kw

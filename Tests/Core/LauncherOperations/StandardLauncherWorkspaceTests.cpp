#include "LauncherOperations/StandardLauncherWorkspace.hpp"

#include "Foundation/KWPaths.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

// The application's workspace runs its bottles on the launcher engine copies, checked against the
// shipped pins, not on the managed engine a bare workspace falls back to.
TEST(StandardLauncherWorkspaceTests, RunsOnTheLauncherEngineCopies) {
    const LauncherWorkspace workspace = standardLauncherWorkspace();
    EXPECT_EQ(workspace.root(), KWPaths::appSupport());
    ASSERT_TRUE(workspace.configuration().engines);
    EXPECT_NE(workspace.configuration().engines, LauncherEngineServices::managedEngine());
    EXPECT_EQ(workspace.expectedRuntimePins(), LauncherEngineCopies::runtimePins());
    EXPECT_EQ(workspace.expectedNotificationPins(), LauncherEngineCopies::notificationRuntimePins());
    EXPECT_TRUE(workspace.expectedFilesystemPins());
}

} // namespace
} // namespace kw

#include "LauncherManagement/LauncherServices.hpp"

#include "LauncherOperations/LauncherOperationServices.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kw::app {
namespace {

// The in-use check of a whole snapshot reads the process table once and must answer as each
// environment's own check does: a live process that names a bottle makes it in use, a record
// that cannot be read makes the answer incomplete, never "idle".
TEST(CoreLauncherServicesTest, OneRunningCheckAnswersAsEachEnvironmentsOwn) {
    const kw::test::TempSupportRoot support("launcher-services");
    const LauncherWorkspace::Configuration configuration{support.path(), {}, {}, std::nullopt, nullptr, {}};
    const LauncherWorkspace workspace(configuration);
    const LauncherEntry busy = workspace.add(LauncherKind::gog);
    const LauncherEntry idle = workspace.add(LauncherKind::ea);
    for (const LauncherEntry& entry : {busy, idle}) std::filesystem::create_directories(workspace.bottle(entry).prefix);

    ShellRunner::Environment environment{{"WINEPREFIX", workspace.bottle(busy).prefix.string()},
                                         {"PATH", "/usr/bin:/bin"}};
    const RunningProcess process = ShellRunner::spawn("/bin/sleep", {"120"}, {.environment = environment});
    const auto services = LauncherServices::over(configuration, {}, LauncherOperationServices::standard());

    const std::string missing = "0F1E2D3C-4B5A-4968-8776-000000000099";
    const LauncherServices::RunningCheck check = services->checkRunning({busy.id, idle.id, missing});
    EXPECT_EQ(check.running, (std::set<std::string>{busy.id}));
    EXPECT_TRUE(check.incomplete);
    for (const LauncherEntry& entry : {busy, idle}) {
        EXPECT_EQ(services->isRunning(entry.id), check.running.contains(entry.id)) << entry.name;
    }
    EXPECT_THROW(services->isRunning(missing), std::exception);

    const LauncherServices::RunningCheck known = services->checkRunning({idle.id});
    EXPECT_TRUE(known.running.empty());
    EXPECT_FALSE(known.incomplete);
    process.terminate();
    process.waitFor(60);
}

}  // namespace
}  // namespace kw::app

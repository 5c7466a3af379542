// Crash safety of the start-up's override corrections: the application's start runs in a child
// that is SIGKILLed at every write of its preferences (each override map, each marker, the
// canonical save, before and after the file is replaced); the next start must then end exactly
// as an uninterrupted one.

#include "App/State/FakeServices.hpp"

#include "Compatibility/CompatibilityOverrideMigration.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/StepBoundary.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw::app::test {
namespace {

namespace Migration = CompatibilityOverrideMigration;

// What an older release left: both stale overrides the corrections know, one ordinary override
// under a name spelled another way, and the older per-game map the canonical save drops.
void writeOldPreferences(const std::filesystem::path& folder) {
    UserDefaults defaults(std::string(CompatibilityPreferences::appSuiteName), folder);
    CompatibilityUserOverride marvel;
    marvel.graphicsAPI = GraphicsAPI::direct3D11;
    marvel.graphicsStack = GraphicsStack::wineD3D;
    marvel.syncMode = SyncMode::eSync;
    nlohmann::json document{{std::to_string(Migration::mecchaAppID), Migration::staleMecchaOverride()},
                            {std::to_string(Migration::marvelRivalsAppID), marvel},
                            {"+0042", nlohmann::json{{"graphics_stack", "dxvk"}}}};
    defaults.setData(CompatibilityPreferences::overridesKey, document.dump());
}

struct Outcome {
    bool killed = false;
    int boundaries = 0;  // write boundaries passed (uninterrupted run)
};

// One application start in a child; with killAt >= 0 the child dies at that write boundary.
Outcome startInChild(const std::filesystem::path& folder, const std::filesystem::path& supportRoot, int killAt) {
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        int reached = 0;
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            if (boundary.rfind("userDefaults.write", 0) != 0) return;
            if (reached++ == killAt) ::kill(::getpid(), SIGKILL);
        });
        KWPaths::setRootOverride(supportRoot);
        AppState::Services services;
        services.launch = std::make_shared<FakeLaunchServices>();
        services.setup = std::make_shared<FakeSetupServices>();
        services.graphics = std::make_shared<FakeGraphicsServices>();
        services.epic = std::make_shared<FakeEpicServices>();
        auto host = std::make_shared<FakeHostServices>();
        services.host = host;
        services.workspace = std::make_shared<FakeWorkspaceServices>();
        services.defaults =
            std::make_shared<UserDefaults>(std::string(CompatibilityPreferences::appSuiteName), folder);
        ManualExecutor gui, worker;
        GameKeyboardLayout keyboard(*host);
        { AppState state(services, gui, worker, keyboard); }
        [[maybe_unused]] auto written = ::write(pipeEnds[1], &reached, sizeof reached);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!outcome.killed) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(::read(pipeEnds[0], &outcome.boundaries, sizeof outcome.boundaries),
                  static_cast<ssize_t>(sizeof outcome.boundaries));
    }
    ::close(pipeEnds[0]);
    return outcome;
}

std::string preferencesFile(const std::filesystem::path& folder) {
    return kw::test::slurp(folder / (std::string(CompatibilityPreferences::appSuiteName) + ".json"));
}

TEST(StartupCorrectionsCrashTests, AKilledStartEndsLikeAnUninterruptedOneAtTheNext) {
    kw::test::TempDir support("corrections-support");
    kw::test::TempDir reference("corrections-reference");
    writeOldPreferences(reference.path());
    const Outcome clean = startInChild(reference.path(), support.path(), -1);
    ASSERT_FALSE(clean.killed);
    const std::string expected = preferencesFile(reference.path());
    // The corrections decided and the canonical form was written.
    UserDefaults finished(std::string(CompatibilityPreferences::appSuiteName), reference.path());
    EXPECT_EQ(finished.booleanValue(Migration::mecchaDXMTShippingMarker), true);
    EXPECT_EQ(finished.booleanValue(Migration::marvelRivalsD3D12Marker), true);
    EXPECT_EQ(finished.data(CompatibilityPreferences::overridesKey),
              R"({"2767030":{"sync_mode":"esync"},"42":{"graphics_stack":"dxvk"}})");
    // Map without meccha, map with marvel cleared, two markers, the canonical save: each a write
    // with a boundary before and after.
    ASSERT_GE(clean.boundaries, 10);

    // A second start over the finished state changes nothing.
    startInChild(reference.path(), support.path(), -1);
    EXPECT_EQ(preferencesFile(reference.path()), expected);

    for (int killAt = 0; killAt < clean.boundaries; ++killAt) {
        SCOPED_TRACE(killAt);
        kw::test::TempDir prefs("corrections-killed");
        writeOldPreferences(prefs.path());
        const Outcome killed = startInChild(prefs.path(), support.path(), killAt);
        ASSERT_TRUE(killed.killed);
        // What the kill left is readable; the next start finishes the work.
        EXPECT_TRUE(nlohmann::json::accept(preferencesFile(prefs.path())));
        ASSERT_FALSE(startInChild(prefs.path(), support.path(), -1).killed);
        EXPECT_EQ(preferencesFile(prefs.path()), expected);
    }
    std::cout << "kill points covered: " << clean.boundaries << "\n";
}

}  // namespace
}  // namespace kw::app::test

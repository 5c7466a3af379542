/*
 * Checks the order in which a client start uses a graphics plan, and what the plan does to the
 * environment of the started client. A recording plan notes its calls and can be told to throw,
 * while a fake Wine runtime records the commands it is given. ClientStart ties both to a temporary
 * bottle and builds the launch request, so a test launches through SteamLauncher and then compares
 * the plan's calls with the recorded start. Validation has to come before preparation, and a
 * failure in either has to prevent the start.
 */
#include "Steam/SignInHelperWatches.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Steam/SteamClientGraphicsPlan.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/SteamBottle.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;

// A plan that records what the client start asks of it and fails where told.
class RecordingPlan final : public SteamClientGraphicsPlan {
public:
    // Mutable because the overridden methods are const. Each of them records its call before it
    // may throw, so a failed step still shows up in the list.
    mutable std::vector<std::string> calls;
    bool staleOnValidate = false;
    bool failOnPrepare = false;
    GraphicsStackSessionPlan session;

    void validateCurrent(const WineRuntime&, const Bottle& bottle) const override {
        calls.push_back("validate " + bottle.name);
        if (staleOnValidate) throw Error("Steam's graphics choice or engine changed. Try launching again.");
    }
    void prepare(const std::function<void(const std::string&)>&) const override {
        calls.push_back("prepare");
        if (failOnPrepare) throw Error("Steam's selected graphics components could not be prepared.");
    }
    const GraphicsStackSessionPlan& graphics() const override { return session; }
};

struct ClientStart {
    test::TempSupportRoot support{"steam-plan"};
    test::FakeWineRuntime fake{WineRuntime::Kind::crossover};
    test::SteamBottle steam{support / "Bottles/main"};
    std::shared_ptr<RecordingPlan> plan = std::make_shared<RecordingPlan>();
    SignInHelperWatches signInHelpers;

    ClientStart() {
        std::ofstream(steam.client / "steam.exe") << "MZ";
        // The service time-out is already set, so no reg call comes between the sweep and the start.
        std::ofstream(steam.bottle.prefix / "system.reg") << "\"ServicesPipeTimeout\"=\"40000\"\n";
        // Appears as mscoree=d in the override string of a start that uses this plan.
        plan->session.requiredDLLOverrides = {{"mscoree", DLLOverrideMode::disabled}};
        plan->session.trustedEnvironment = {};
    }

    SteamLauncher::ClientLaunch launch(bool withPlan) const {
        SteamLauncher::ClientLaunch out;
        out.runtime = fake.runtime();
        out.bottle = steam.bottle;
        // One override for a module the plan manages and one for a module it leaves alone: with
        // the plan, d3d11=n is dropped and winhttp=n stays.
        out.environment = {{"WINEDLLOVERRIDES", "d3d11=n;winhttp=n"}, {"CALLER", "1"}};
        // The pointer is shared, so a test can read the recorded calls from its own plan after the
        // launch.
        if (withPlan) out.clientGraphicsPlan = plan;
        return out;
    }
    std::optional<test::FakeWineRuntime::Call> clientStart(double waitSeconds = 0) const {
        // The client is spawned, not waited for: its record appears once the script has run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
        // The body runs before the deadline is checked, so the default wait of 0 still gives one
        // look at the calls, then a 50 ms sleep.
        do {
            for (const auto& call : fake.calls("wine"))
                if (!call.arguments.empty() && call.arguments[0] == "start") return call;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }
};

TEST(SteamClientGraphicsPlan, TheClientRunsInThePlansSession) {
    ClientStart without;
    (void)SteamLauncher::launchClient(without.launch(false), without.signInHelpers);
    const auto plain = without.clientStart(20);
    ASSERT_TRUE(plain);
    const std::string plainOverrides = plain->environment.at("WINEDLLOVERRIDES");
    // Without a plan the caller's overrides reach the client unbroken, d3d11 included.
    EXPECT_NE(plainOverrides.find("d3d11=n;winhttp=n"), std::string::npos) << plainOverrides;
    EXPECT_TRUE(without.plan->calls.empty());

    ClientStart with;
    (void)SteamLauncher::launchClient(with.launch(true), with.signInHelpers);
    EXPECT_EQ(with.plan->calls, (std::vector<std::string>{"validate steam", "prepare"}));
    const auto planned = with.clientStart(20);
    ASSERT_TRUE(planned);
    // The plan's overrides are merged in, then every managed module is taken out.
    const std::string overrides = planned->environment.at("WINEDLLOVERRIDES");
    EXPECT_EQ(overrides.find("d3d11"), std::string::npos) << overrides;
    EXPECT_NE(overrides.find("winhttp=n;mscoree=d"), std::string::npos) << overrides;
    EXPECT_EQ(planned->environment.at("CALLER"), "1");
}

TEST(SteamClientGraphicsPlan, AStalePlanChangesNothingAndAFailedPreparationStartsNothing) {
    ClientStart stale;
    stale.plan->staleOnValidate = true;
    EXPECT_THROW(SteamLauncher::launchClient(stale.launch(true), stale.signInHelpers), Error);
    EXPECT_EQ(stale.plan->calls, std::vector<std::string>{"validate steam"});
    // The refusal comes before any command is run, so the fake runtime has recorded nothing at
    // all.
    EXPECT_TRUE(stale.fake.calls().empty());

    ClientStart failing;
    failing.plan->failOnPrepare = true;
    EXPECT_THROW(SteamLauncher::launchClient(failing.launch(true), failing.signInHelpers), Error);
    EXPECT_EQ(failing.plan->calls, (std::vector<std::string>{"validate steam", "prepare"}));
    // Only a start command is ruled out here, while the stale case above rules out every call.
    EXPECT_FALSE(failing.clientStart());
}

} // namespace
} // namespace kw

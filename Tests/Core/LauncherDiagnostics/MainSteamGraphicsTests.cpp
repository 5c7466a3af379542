#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Core/LauncherDiagnostics/DiagnosticsTesting.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Support/LockHolder.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace settings = LauncherGraphicsSettings;

constexpr const char* invalidRecord = "Steam's launcher graphics record is invalid. Its saved settings were retained.";
constexpr const char* unverified =
    "Client graphics require Steam's verified managed engine. Your existing engine and settings were retained.";

// Engine forms that accept the folders the test names and record what they were asked.
class RecordingForms final : public settings::MainSteamEngineForms {
public:
    mutable std::vector<std::string> asked;
    std::optional<WineRuntime> answer; // none: verify as the folder's own bin/wine

    WineRuntime verifyControllerClone(const fs::path& clone, bool threadContext) const override {
        asked.push_back("controller:" + clone.filename().string() + (threadContext ? ":tc" : ""));
        return own(clone);
    }
    WineRuntime verifySource(const fs::path& folder) const override {
        asked.push_back("source:" + folder.filename().string());
        return own(folder);
    }
    WineRuntime verifyThreadContext(const fs::path& folder) const override {
        asked.push_back("tc:" + folder.filename().string());
        return own(folder);
    }

private:
    WineRuntime own(const fs::path& folder) const {
        return answer ? *answer : *WineRuntime::runtime(folder / "bin", WineRuntime::Kind::wine);
    }
};

struct MainSteam {
    test::TempSupportRoot support;
    std::shared_ptr<RecordingForms> forms = std::make_shared<RecordingForms>();
    bool idle = true;
    settings::MainSteamServices services{forms, [this](const Bottle&) { return idle; },
                                         [](const WineRuntime&, const Bottle&, double) { return true; }};
    Bottle bottle = settings::mainSteamBottle(support.path());

    fs::path record() const { return support / settings::mainSteamRecordPath; }
    void writeRecord(const std::string& text) const { test::writeBytes(record(), text); }
    // Binds the main bottle to <root>/Runtime/<folder>/bin/wine (made when absent).
    WineRuntime bind(const std::string& folder) const {
        const WineRuntime runtime = test::writeEngineFolder(support / "Runtime" / folder);
        test::writeBytes(bottle.metadataURL(), BottleMetadata{runtime.wineBinary.string(), "2026-01-01T00:00:00Z", {}}.encode());
        return runtime;
    }
};

TEST(MainSteamGraphics, ReadingTheRecord) {
    struct Case {
        std::string text;
        std::optional<GraphicsStack> choice;
        std::string error; // "" when read
    };
    const Case cases[] = {
        {R"({"schemaVersion":1})", std::nullopt, ""},
        {R"({"schemaVersion":1,"clientGraphicsOverride":null,"extra":true})", std::nullopt, ""},
        {R"({"schemaVersion":1,"clientGraphicsOverride":"dxvk"})", GraphicsStack::dxvk, ""},
        {R"({"schemaVersion":2,"clientGraphicsOverride":"dxvk"})", std::nullopt, invalidRecord},
        {R"({"schemaVersion":1,"clientGraphicsOverride":"software-cef"})", std::nullopt, invalidRecord},
        {R"({"schemaVersion":1,"clientGraphicsOverride":"dxvk-macos"})", std::nullopt, invalidRecord},
        {R"({"schemaVersion":1,"clientGraphicsOverride":"glide"})", std::nullopt, "decoding"},
        {R"({"clientGraphicsOverride":"dxvk"})", std::nullopt, "decoding"},
        {"not json", std::nullopt, "decoding"},
    };
    for (const auto& c : cases) {
        MainSteam m;
        EXPECT_EQ(settings::mainSteamOverride(m.support.path()), std::nullopt); // no file yet
        m.writeRecord(c.text);
        std::optional<GraphicsStack> read;
        if (c.error == "decoding") {
            EXPECT_THROW(settings::mainSteamOverride(m.support.path()), DecodingError) << c.text;
            continue;
        }
        EXPECT_EQ(test::failure([&] { read = settings::mainSteamOverride(m.support.path()); }), c.error) << c.text;
        EXPECT_EQ(read, c.choice) << c.text;
    }
}

TEST(MainSteamGraphics, TheRecordsPathAndSizeAreChecked) {
    const std::string links =
        "Steam's launcher settings must use their own folder and file, not symbolic links. The original settings were "
        "retained.";
    {
        MainSteam m;
        fs::create_directories(m.support.path());
        fs::create_symlink(m.support / "missing", m.support / "Settings"); // dangling
        EXPECT_EQ(test::failure([&] { settings::mainSteamOverride(m.support.path()); }), links);
    }
    {
        MainSteam m;
        fs::create_directories(m.support / "elsewhere");
        test::writeBytes(m.support / "elsewhere/main-steam-launcher.json", R"({"schemaVersion":1})");
        fs::create_directories(m.support / "Settings");
        fs::create_symlink(m.support / "elsewhere/main-steam-launcher.json", m.record());
        EXPECT_EQ(test::failure([&] { settings::mainSteamOverride(m.support.path()); }), links);
    }
    {
        MainSteam m;
        fs::create_directories(m.record());
        EXPECT_EQ(test::failure([&] { settings::mainSteamOverride(m.support.path()); }),
                  "Steam's launcher settings path is invalid. The original settings were retained.");
    }
    for (const std::size_t size : {std::size_t(65'536), std::size_t(65'537)}) {
        MainSteam m;
        std::string text = R"({"schemaVersion":1,"clientGraphicsOverride":"dxmt"})";
        text += std::string(size - text.size(), ' ');
        m.writeRecord(text);
        if (size == 65'536)
            EXPECT_EQ(settings::mainSteamOverride(m.support.path()), GraphicsStack::dxmt);
        else
            EXPECT_THROW(settings::mainSteamOverride(m.support.path()), LibraryMetadataReader::Failure);
    }
}

TEST(MainSteamGraphics, SavingKeepsWhatCannotBeRead) {
    MainSteam m;
    const auto root = m.support.path();
    settings::saveMainSteamOverride(std::nullopt, root, m.services);
    EXPECT_EQ(readFile(m.record()), "{\n  \"schemaVersion\": 1\n}");

    m.writeRecord(R"({"schemaVersion":2})");
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(std::nullopt, root, m.services); }), invalidRecord);
    EXPECT_EQ(readFile(m.record()), R"({"schemaVersion":2})");

    m.writeRecord(R"({"schemaVersion":1})");
    m.idle = false;
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(GraphicsStack::dxvk, root, m.services); }),
              LauncherWorkspace::stopEnvironmentMessage);
    m.idle = true;
    {
        const test::LockHolder holder(root / LauncherWorkspace::lockFileName);
        EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(std::nullopt, root, m.services); }),
                  LauncherWorkspace::busyMessage);
    }
    EXPECT_EQ(readFile(m.record()), R"({"schemaVersion":1})");
}

TEST(MainSteamGraphics, SavingAStackAsksThePicker) {
    MainSteam m;
    const auto root = m.support.path();
    // An engine outside the accepted folders: no stack, but Automatic still saves.
    m.bind("someone-elses-wine");
    for (const auto& option : settings::mainSteamSnapshot(root, m.services).options)
        EXPECT_EQ(option.unavailableReason, unverified);
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(GraphicsStack::wineD3D, root, m.services); }),
              unverified);
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(std::nullopt, root, m.services); }), "");
    EXPECT_EQ(test::failure([&] { settings::mainSteamClientPlan(WineRuntime{}, m.bottle, root, m.services); }),
              unverified);

    // The managed engine without steam.exe: every selectable stack says the executable is missing.
    m.bind("HalvornRuntime-2.0");
    const auto snapshot = settings::mainSteamSnapshot(root, m.services);
    for (const auto& option : snapshot.options)
        EXPECT_EQ(option.unavailableReason,
                  option.stack == GraphicsStack::dxvkMacOS
                      ? "This legacy route is available only to curated compatibility rules."
                      : "The launcher's executable is missing. Repair the installation first.");
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(GraphicsStack::dxvkMacOS, root, m.services); }),
              "This legacy route is available only to curated compatibility rules.");
    EXPECT_EQ(test::failure([&] { settings::saveMainSteamOverride(GraphicsStack::softwareCEF, root, m.services); }),
              "This Steam graphics route is unavailable.");

    test::writeBytes(m.bottle.driveC() / "Program Files (x86)/Steam/steam.exe", "MZ");
    settings::saveMainSteamOverride(GraphicsStack::wineD3D, root, m.services);
    EXPECT_EQ(readFile(m.record()), "{\n  \"clientGraphicsOverride\": \"wined3d\",\n  \"schemaVersion\": 1\n}");
}

TEST(MainSteamGraphics, TheEngineFormsAreTriedInOrder) {
    struct Case {
        std::string folder;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"HalvornRuntime-2.0-controller1", {"controller:HalvornRuntime-2.0-controller1"}},
        {"HalvornRuntime-2.0", {"source:HalvornRuntime-2.0"}},
        {"HalvornRuntime-2.0-tc1-controller1", {"controller:HalvornRuntime-2.0-tc1-controller1:tc"}},
        {"HalvornRuntime-2.0-tc1", {"tc:HalvornRuntime-2.0-tc1"}},
        {"halvorn-wine11-msync-11.0-cp28-tc1", {"tc:halvorn-wine11-msync-11.0-cp28-tc1"}},
    };
    for (const auto& c : cases) {
        MainSteam m;
        const WineRuntime bound = m.bind(c.folder);
        EXPECT_EQ(settings::mainSteamRuntime(m.support.path(), m.bottle, m.services), bound) << c.folder;
        EXPECT_EQ(m.forms->asked, c.asked);
    }
    // A folder that verifies as another engine is refused.
    MainSteam m;
    m.bind("HalvornRuntime-2.0");
    m.forms->answer = test::writeEngineFolder(m.support / "Runtime/other");
    EXPECT_EQ(test::failure([&] { settings::mainSteamRuntime(m.support.path(), m.bottle, m.services); }), unverified);
    fs::remove(m.bottle.metadataURL());
    EXPECT_EQ(test::failure([&] { settings::mainSteamRuntime(m.support.path(), m.bottle, m.services); }),
              "Steam's verified engine binding is unavailable.");
}

// Without injected forms each folder goes to the launcher engines' own check of that form, whose
// failure reaches the caller unchanged: a bare bin/wine is no verified engine.
TEST(MainSteamGraphics, TheDefaultFormsAreTheLauncherEnginesChecks) {
    using Variant = LauncherThreadContextRuntime::Variant;
    const auto& audited = LauncherThreadContextRuntime::Manifest::audited();
    const auto clone = [](const fs::path& folder, bool threadContext) {
        const auto& manifest = ControllerRuntime::current();
        if (!manifest) throw ControllerRuntimeError::unavailable();
        ControllerRuntime::verify(folder, {Variant::base, threadContext}, *manifest);
    };
    struct Case {
        std::string folder;
        std::function<void(const fs::path&)> check;
    };
    const Case cases[] = {
        {"HalvornRuntime-2.0", [](const fs::path& f) { LauncherThreadContextRuntime::verifySource(f, Variant::base); }},
        {"halvorn-wine11-msync-11.0-cp28-tc1",
         [&](const fs::path& f) { LauncherThreadContextRuntime::verify(f, Variant::base, audited); }},
        {"HalvornRuntime-2.0-controller1", [&](const fs::path& f) { clone(f, false); }},
        {"HalvornRuntime-2.0-tc1-controller1", [&](const fs::path& f) { clone(f, true); }},
    };
    for (const auto& c : cases) {
        MainSteam m;
        m.bind(c.folder);
        const settings::MainSteamServices defaults{nullptr, m.services.isBottleIdle, m.services.waitForWineserver};
        const std::string expected = test::failure([&] { c.check(m.support / "Runtime" / c.folder); });
        ASSERT_NE(expected, "") << c.folder;
        EXPECT_EQ(test::failure([&] { settings::mainSteamRuntime(m.support.path(), m.bottle, defaults); }), expected)
            << c.folder;
        EXPECT_EQ(settings::mainSteamSnapshot(m.support.path(), defaults).reason(GraphicsStack::wineD3D), expected)
            << c.folder;
    }
}

TEST(MainSteamGraphics, ClientPlansFollowTheRecord) {
    MainSteam m;
    const auto root = m.support.path();
    const WineRuntime runtime = m.bind("HalvornRuntime-2.0");
    EXPECT_EQ(settings::mainSteamClientPlan(runtime, m.bottle, root, m.services), std::nullopt);

    m.writeRecord(R"({"schemaVersion":1})");
    const auto plan = settings::mainSteamClientPlan(runtime, m.bottle, root, m.services);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->graphics.stack, GraphicsStack::wineD3D);
    EXPECT_EQ(plan->preference, std::nullopt);
    ASSERT_EQ(plan->launchPlan.roles.size(), 1u);
    EXPECT_EQ(plan->launchPlan.roles[0].executable, "steam.exe");
    EXPECT_EQ(plan->launchPlan.roles[0].rayTracing, RayTracingMode::disabled);
    EXPECT_EQ(test::failure([&] { plan->validateCurrent(runtime, m.bottle); }), "");

    EXPECT_EQ(test::failure([&] { settings::mainSteamClientPlan(runtime, Bottle{"main", root / "elsewhere"}, root, m.services); }),
              "The Steam client graphics choice belongs to its verified main environment.");

    m.writeRecord(R"({"schemaVersion":1,"clientGraphicsOverride":"wined3d"})");
    EXPECT_EQ(test::failure([&] { plan->validateCurrent(runtime, m.bottle); }),
              "Steam's graphics choice or engine changed. Try launching again.");
    m.writeRecord(R"({"schemaVersion":1})");
    EXPECT_EQ(test::failure([&] { plan->validateCurrent(test::writeEngineFolder(root / "x"), m.bottle); }),
              "Steam's graphics choice or engine changed. Try launching again.");
}

TEST(MainSteamGraphics, TheSavedChoiceReplacesEverySteamClientRole) {
    MainSteam m;
    LaunchPlan game;
    LaunchRolePlan client;
    client.role = LaunchRole::steamClient;
    client.executable = "Steam/steam.exe";
    client.graphicsStack = GraphicsStack::softwareCEF;
    client.syncMode = SyncMode::mSync;
    client.environment = {{"A", "1"}};
    LaunchRolePlan gameRole;
    gameRole.role = LaunchRole::game;
    gameRole.executable = "game.exe";
    game.roles = {client, gameRole, client};

    EXPECT_EQ(settings::applyingMainSteamOverride(game, m.support.path()), game); // no record
    m.writeRecord(R"({"schemaVersion":1,"clientGraphicsOverride":"dxvk"})");
    const auto applied = settings::applyingMainSteamOverride(game, m.support.path());
    ASSERT_EQ(applied.roles.size(), 3u);
    EXPECT_EQ(applied.roles[1], gameRole);
    for (const std::size_t index : {std::size_t(0), std::size_t(2)}) {
        EXPECT_EQ(applied.roles[index].executable, "steam.exe");
        EXPECT_EQ(applied.roles[index].graphicsStack, GraphicsStack::dxvk);
        EXPECT_EQ(applied.roles[index].syncMode, SyncMode::mSync);
        EXPECT_EQ(applied.roles[index].environment, client.wineEnvironment());
    }
    LaunchPlan withoutClient;
    withoutClient.roles = {gameRole};
    EXPECT_EQ(settings::applyingClientOverride(GraphicsStack::dxvk, withoutClient), withoutClient);
    EXPECT_EQ(test::failure([&] { settings::applyingClientOverride(GraphicsStack::dxvkMacOS, game); }),
              "This graphics route cannot be selected for Steam's client.");
    // Automatic needs no engine at all.
    m.writeRecord(R"({"schemaVersion":1})");
    EXPECT_EQ(test::failure([&] { settings::validateMainSteamOverride(WineRuntime{}, Bottle{}, m.support.path(), m.services); }), "");
}

} // namespace
} // namespace kw

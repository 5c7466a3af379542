// Validation of a command against its bottle and runner, the binding re-check, the protected
// environment names and the program's environment.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "ManagedSessions/CustomCommandError.hpp"
#include "Wine/WineProcess.hpp"
#include "Core/ManagedSessions/ManagedSessionsTesting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::RunnerBottle;
using test::thrown;

TEST(CustomCommandRunnerTests, ProtectedNames) {
    // The odd casing is deliberate: "Path" and "wineprefix" must match whatever their case, since
    // Windows treats environment names that way and a variant spelling would otherwise slip past.
    for (const char* name : {"Path", "wineprefix", "dyld_insert_libraries", "SteamAppId", "steamgameid", "WINESERVER",
                             "wineloader", "LD_PRELOAD", "ld_library_path", "WINEMSYNC", "HALVORN_DXMT_EXES",
                             "ROSETTA_ADVERTISE_AVX"})
        EXPECT_TRUE(CustomCommandRunner::isProtectedEnvironmentKey(name)) << name;
    // Near misses that must stay allowed: PATHS only begins like a protected name, and MY_LD_X has
    // LD_ in the middle instead of at the start. WINEDLLOVERRIDES is allowed because
    // launchEnvironment merges it with the plan's own overrides.
    for (const char* name : {"WINEDLLOVERRIDES", "GAME_OPTION", "DXVK_HUD", "PATHS", "MY_LD_X"})
        EXPECT_FALSE(CustomCommandRunner::isProtectedEnvironmentKey(name)) << name;
    // What WineProcess would drop silently is refused here instead.
    for (const auto& name : WineProcess::protectedEnvironmentNames())
        EXPECT_TRUE(CustomCommandRunner::isProtectedEnvironmentKey(name)) << name;
}

// Table of single faults, followed by the path rules that need real files. The messages are
// compared in full, so a change of wording in the errors has to be made here too.
TEST(CustomCommandRunnerTests, ValidationStepsRefuseInOrder) {
    RunnerBottle fixture;
    const auto runner = fixture.runner();
    const std::string json = fixture.bottle.metadataURL().string();
    const std::string wine = fixture.fake.runtime().wineBinary.string();
    struct Case {
        const char* what;
        std::function<void(CustomCommandSpec&)> change;
        std::string expected;
    };
    // The strings holding a NUL are built with an explicit length, because a plain literal would
    // end at the NUL and the case would test nothing. Argument positions in messages count from
    // one: the bad string at index 1 is reported as argument 2.
    const std::vector<Case> cases = {
        {"empty name", [](auto& s) { s.bottleName = ""; }, "Invalid bottle name ''."},
        {"dot", [](auto& s) { s.bottleName = "."; }, "Invalid bottle name '.'."},
        {"dot dot", [](auto& s) { s.bottleName = ".."; }, "Invalid bottle name '..'."},
        {"slash", [](auto& s) { s.bottleName = "a/b"; }, "Invalid bottle name 'a/b'."},
        {"no bottle", [](auto& s) { s.bottleName = "other"; }, "Bottle 'other' is not initialized."},
        {"web address", [](auto& s) { s.executable = "https://example.com/Game.exe"; },
         "Cannot run 'https://example.com/Game.exe': only local files are supported."},
        {"not an exe", [&](auto& s) { s.executable = fixture.bottle.prefix / "system.reg"; },
         "Cannot run '" + (fixture.bottle.prefix / "system.reg").string() + "': the selected file is not a Windows .exe."},
        {"missing", [&](auto& s) { s.executable = fixture.bottle.prefix / "drive_c/missing.exe"; },
         "Cannot run '" + (fixture.bottle.prefix / "drive_c/missing.exe").string() + "': the file does not exist."},
        {"second argument with NUL", [](auto& s) { s.arguments = {"ok", std::string("a\0b", 3)}; },
         "Argument 2 contains a null byte."},
        {"name with =", [](auto& s) { s.environment = {{"A=B", "1"}}; }, "Environment variable name 'A=B' is invalid."},
        {"empty name", [](auto& s) { s.environment = {{"", "1"}}; }, "Environment variable name '' is invalid."},
        {"value with NUL", [](auto& s) { s.environment = {{"NAME", std::string("a\0", 2)}}; },
         "Environment variable 'NAME' contains a null byte."},
        {"protected", [](auto& s) { s.environment = {{"SteamAppId", "1"}}; },
         "Environment variable 'SteamAppId' is managed by Halvorn and cannot be overridden."},
    };
    for (const auto& c : cases) {
        // A fresh command per row keeps one row's fault from hiding the next one's.
        auto spec = fixture.command();
        c.change(spec);
        EXPECT_EQ(thrown([&] { runner.validate(spec); }), c.expected) << c.what;
    }

    auto upper = fixture.command();
    fs::copy_file(fixture.game, fixture.bottle.prefix / "drive_c/GAME.EXE");
    // The path takes a detour through Games/.. so that the result shows it was normalised:
    // validate hands back drive_c/GAME.EXE, and the upper-case extension passes.
    upper.executable = fixture.bottle.prefix / "drive_c/Games/../GAME.EXE";
    const auto validated = runner.validate(upper);
    EXPECT_EQ(validated.executable, fixture.bottle.prefix / "drive_c/GAME.EXE") << "standardised, .EXE accepted";
    // A folder whose name ends in .exe gets past the extension check, so the existence check has
    // to ask for a file and not merely for something at that path.
    fs::create_directories(fixture.bottle.prefix / "drive_c/Folder.exe");
    upper.executable = fixture.bottle.prefix / "drive_c/Folder.exe";
    EXPECT_EQ(thrown([&] { runner.validate(upper); }),
              "Cannot run '" + upper.executable.string() + "': the file does not exist.");
}

TEST(CustomCommandRunnerTests, ACommandLinePastWindowsLimitIsRefusedWithASentence) {
    // Wine would end such a command at once with exit 1 and no word of why.
    RunnerBottle fixture;
    const auto runner = fixture.runner();
    const std::string program = "\"C:\\Games\\Game Launcher.exe\"";
    // Pins the part of the command line the cases don't vary. The space in the path forces quotes,
    // giving 26 characters plus 2, so 28. Were this different, the lengths below would miss the
    // limit, hence the ASSERT.
    ASSERT_EQ(WineProcess::windowsCommandLine(fixture.bottle, fixture.game, {}), program);
    // The largest single argument that still fits. With a limit of 32766 this is 32766 - 28 - 1 =
    // 32737 characters, and one more gives the 32767 that the refusals report.
    const std::size_t room = WineProcess::maximumCommandLineLength - program.size() - 1; // after one space
    // Four bytes in UTF-8 but two units in UTF-16, so the cases using it tell apart counting
    // bytes, characters and units: room - 2 letters plus this fits exactly, room - 1 is one too
    // long.
    const std::string clef = "\xF0\x9D\x84\x9E"; // two UTF-16 units
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::size_t> refusedLength;
    };
    // Rows come in pairs around the limit. In the quoted row, room - 2 letters and a space make
    // room - 1, and two quotes bring it to room + 1. With two arguments, the separating space
    // takes one unit, so their lengths may add up to room - 1 at most.
    const std::vector<Case> cases = {
        {{std::string(room, 'a')}, std::nullopt},
        {{std::string(room + 1, 'a')}, 32767},
        {{std::string(room - 2, 'a') + clef}, std::nullopt},
        {{std::string(room - 1, 'a') + clef}, 32767},
        // The quotes a space needs count too.
        {{std::string(room - 2, 'a') + " "}, 32767},
        {{std::string(room / 2, 'a'), std::string(room - room / 2 - 1, 'a')}, std::nullopt},
        {{std::string(room / 2, 'a'), std::string(room - room / 2, 'a')}, 32767},
    };
    for (const auto& c : cases) {
        auto spec = fixture.command();
        spec.arguments = c.arguments;
        // A row without a refused length expects "(no error)", the text thrown gives when nothing
        // was thrown.
        EXPECT_EQ(thrown([&] { runner.validate(spec); }),
                  c.refusedLength ? CustomCommandError::commandLineTooLong(*c.refusedLength).description() : "(no error)")
            << c.arguments.front().size() << " " << c.arguments.back().size();
    }
}

// Walks through the binding checks from first to last, rewriting the metadata or the runtime
// folder between steps. Later steps build on the folders and links made earlier, so their order
// matters.
TEST(CustomCommandRunnerTests, BindingStepsRefuseInOrder) {
    RunnerBottle fixture;
    const std::string json = fixture.bottle.metadataURL().string();
    const auto spec = fixture.command();

    // The runner's own wine is checked before the binding.
    test::FakeWineRuntime other;
    // This runtime also differs from the one the bottle is bound to, so getting the "not
    // executable" message shows that the runner's own wine is looked at first.
    WineRuntime missing = other.runtime();
    missing.wineBinary = other.binDirectory() / "nothing";
    EXPECT_EQ(thrown([&] { CustomCommandRunner(missing).validate(spec); }),
              "The selected Wine runtime is not executable at " + missing.wineBinary.string() + ".");

    // An empty file, broken JSON and valid JSON without a runtime all end in the same refusal; no
    // default runtime is substituted.
    for (const std::string& text : {std::string(""), std::string("{"), std::string("{\"created_at\":\"x\"}")}) {
        // The temporary stream closes at the end of this statement, so validate reads the finished
        // text.
        std::ofstream(json, std::ios::trunc) << text;
        EXPECT_EQ(thrown([&] { fixture.runner().validate(spec); }),
                  "Bottle 'main' has no valid recorded Wine runtime at " + json +
                      ". Halvorn refused to guess a runtime for this custom command.")
            << text;
    }
    // A well-formed record that points at no executable file counts as invalid, and so does a
    // missing metadata file below.
    fixture.bind((other.binDirectory() / "not-executable").string());
    EXPECT_NE(thrown([&] { fixture.runner().validate(spec); }).find("has no valid recorded Wine runtime"), std::string::npos);
    fs::remove(json);
    EXPECT_NE(thrown([&] { fixture.runner().validate(spec); }).find("has no valid recorded Wine runtime"), std::string::npos);

    // Messages name resolved paths, so the expected ones are made canonical too; a temporary
    // folder reached through a link would otherwise differ.
    const std::string ours = fs::canonical(fixture.fake.runtime().wineBinary).string();
    const std::string theirs = fs::canonical(other.runtime().wineBinary).string();
    fixture.bind(other.runtime().wineBinary.string());
    EXPECT_EQ(thrown([&] { fixture.runner().validate(spec); }),
              "Bottle 'main' is bound to " + theirs + ", but this custom command requested " + ours +
                  ". Clone or migrate the bottle explicitly before changing Wine runtimes.");

    // The runner reaches the recorded wine through a linked folder: the same runtime.
    fixture.bind(fixture.fake.runtime().wineBinary.string());
    const fs::path linked = fixture.support / "linked-bin";
    fs::create_directory_symlink(fixture.fake.binDirectory(), linked);
    const WineRuntime throughLink{WineRuntime::Kind::wine, linked, linked / "wine"};
    // Runtimes are compared by resolved path, not by spelling. The result carries the bottle's
    // bound runtime, with its real bin folder in place of the link.
    const auto validated = CustomCommandRunner(throughLink).validate(spec);
    EXPECT_EQ(validated.runtimeIdentity.wine, ours);
    EXPECT_EQ(validated.boundRuntime.binDirectory, fs::canonical(fixture.fake.binDirectory()));

    // Bottle and runner share this runtime, so the wine comparison passes and the wineserver check
    // is reached. Both sides lack the server, and the message about the bottle's side comes first.
    test::FakeWineRuntime serverless(WineRuntime::Kind::wine, false);
    fixture.bind(serverless.runtime().wineBinary.string());
    EXPECT_EQ(thrown([&] { CustomCommandRunner(serverless.runtime()).validate(spec); }),
              "Bottle 'main' is bound to a Wine runtime whose wineserver is missing or not executable at " +
                  (serverless.binDirectory() / "wineserver").string() +
                  ". Repair or migrate the bottle runtime before launching a custom command.");

    // Same wine through a second bin folder whose wineserver is another program.
    const fs::path mixed = fixture.support / "mixed-bin";
    fs::create_directories(mixed);
    fs::create_symlink(fixture.fake.runtime().wineBinary, mixed / "wine");
    const WineRuntime mixedRuntime{WineRuntime::Kind::wine, mixed, mixed / "wine"};
    fixture.bind(fixture.fake.runtime().wineBinary.string());
    EXPECT_EQ(thrown([&] { CustomCommandRunner(mixedRuntime).validate(spec); }),
              "The selected Wine runtime has no executable wineserver at " + (mixed / "wineserver").string() + ".");
    fs::create_symlink(other.wineserverPath(), mixed / "wineserver");
    EXPECT_EQ(thrown([&] { CustomCommandRunner(mixedRuntime).validate(spec); }),
              "Bottle 'main' is bound to wineserver " + fs::canonical(fixture.fake.wineserverPath()).string() +
                  ", but this custom command requested " + fs::canonical(other.wineserverPath()).string() +
                  ". Halvorn refused to combine Wine components from different runtimes.");
}

TEST(CustomCommandRunnerTests, BindingCheckRereadsTheDisk) {
    RunnerBottle fixture;
    const auto runner = fixture.runner();
    // The identity captured here is the expectation for the later checks; assertRuntimeBinding
    // must compare it with a new reading of the metadata, not with anything kept from this call.
    const auto validated = runner.validate(fixture.command());
    EXPECT_NO_THROW(runner.assertRuntimeBinding(validated));
    const std::string wine = validated.runtimeIdentity.wine, server = validated.runtimeIdentity.wineserver;
    const std::string unavailable = "Bottle 'main' changed its recorded runtime while the custom command was being prepared "
                                    "(Wine: expected " + wine + ", found (unavailable); wineserver: expected " + server +
                                    ", found (unavailable)). Nothing was launched.";

    fs::remove(fixture.bottle.metadataURL());
    EXPECT_EQ(thrown([&] { runner.assertRuntimeBinding(validated); }), unavailable);

    test::FakeWineRuntime other;
    fixture.bind(other.runtime().wineBinary.string());
    EXPECT_EQ(thrown([&] { runner.assertRuntimeBinding(validated); }),
              "Bottle 'main' changed its recorded runtime while the custom command was being prepared (Wine: expected " +
                  wine + ", found " + fs::canonical(other.runtime().wineBinary).string() + "; wineserver: expected " +
                  server + ", found " + fs::canonical(other.wineserverPath()).string() + "). Nothing was launched.");

    fixture.bind(fixture.fake.runtime().wineBinary.string());
    // Wine itself is bound correctly again, yet the same text is expected, with both parts
    // unavailable: the recorded runtime is resolved as a whole or not at all.
    fixture.fake.makeWineserverNonExecutable();
    EXPECT_EQ(thrown([&] { runner.assertRuntimeBinding(validated); }), unavailable);
}

TEST(CustomCommandRunnerTests, LaunchEnvironmentLeavesManagedModulesToTheRoutes) {
    GraphicsStackSessionPlan plan;
    plan.requiredDLLOverrides = {{"dxgi", DLLOverrideMode::nativeThenBuiltin}};
    auto spec = test::RunnerBottle().command();
    spec.environment = {{"WINEDLLOVERRIDES", "foo=n;d3d11=n"}, {"GAME_OPTION", "1"}};
    const auto plain = CustomCommandRunner::launchEnvironment(spec, plan);
    // Without a routing plan the user's entries stay as written and the plan's required override
    // is appended, with nativeThenBuiltin spelled "n,b".
    EXPECT_EQ(plain.at("WINEDLLOVERRIDES"), "foo=n;d3d11=n;dxgi=n,b");
    // An empty routing plan is enough to switch behaviour, since its presence counts and not its
    // contents. The user's d3d11 entry and the required dxgi one both drop out, leaving "foo=n"; a
    // global override would compete with the per-program routes.
    spec.executableRoutingPlan = GraphicsExecutableRoutingPlan{};
    const auto routed = CustomCommandRunner::launchEnvironment(spec, plan);
    EXPECT_EQ(routed.at("WINEDLLOVERRIDES"), "foo=n");
    EXPECT_EQ(routed.at("GAME_OPTION"), "1");
}

TEST(CustomCommandRunnerTests, LogNames) {
    // The name joins the bottle name and the program's file name without folder or extension.
    // Spaces, dots and "!" become hyphens, while underscores and letters beyond ASCII survive.
    EXPECT_EQ(CustomCommandRunner::logName("main", "/b/drive_c/Game Launcher.exe"), "custom-command-main-Game-Launcher");
    EXPECT_EQ(CustomCommandRunner::logName("main", "/b/Ünïcode_1.exe"), "custom-command-main-Ünïcode_1");
    EXPECT_EQ(CustomCommandRunner::logName("a.b", "/b/x!y.exe"), "custom-command-a-b-x-y");
}

} // namespace
} // namespace kw

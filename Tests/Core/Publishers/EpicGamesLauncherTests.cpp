/*
 * Pins down how the Epic Games Launcher support finds its files, picks a runtime and rendering
 * settings, edits BaseWindowsEngine.ini and recognises the updater service in saved registry text.
 * Cases that need a disk build their own temporary tree and add files step by step, so the order
 * of writes and expectations inside such a test matters. The rendering, argument, ini text and
 * registry rules are checked on plain values through tables whose rows go straight into the
 * functions. The tests share no state, only a small helper that places a bottle inside a temporary
 * directory.
 */
#include "Publishers/EpicGamesLauncher.hpp"

#include "Bottles/RuntimeSelector.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace EGL = EpicGamesLauncher;
using Mode = EpicCEFRenderingMode;
using GPU = EpicCEFGPUProcessMode;

// Only names the prefix and writes nothing. Files that a test writes under "prefix/drive_c/..." in
// the same directory are therefore the files this bottle sees on its C drive.
Bottle bottleIn(const TempDir& dir) { return Bottle{"epic", dir.path() / "prefix"}; }

// Starts from an empty prefix and adds one file or group at a time, so each change of answer can
// be put down to what was just written.
TEST(EpicGamesLauncherTests, LooksForItsFilesInTheirPlaces) {
    TempDir dir("epic");
    const Bottle bottle = bottleIn(dir);
    EXPECT_EQ(EGL::engineBaseConfigCandidates(bottle),
              (std::vector<fs::path>{bottle.driveC() / "Program Files/Epic Games/Launcher/Engine/Config/Windows/BaseWindowsEngine.ini",
                                     bottle.driveC() / "Program Files (x86)/Epic Games/Launcher/Engine/Config/Windows/BaseWindowsEngine.ini"}));
    const auto eos = EGL::onlineServicesInstallerCandidates(bottle);
    // Has to be an ASSERT: it ends the test on a wrong size, where an EXPECT would go on and index
    // past the end below.
    ASSERT_EQ(eos.size(), 4u);
    // The list keeps repeated paths: its four slots hold two distinct locations, in adjacent
    // pairs. Removing duplicates from it would break the size check above.
    EXPECT_EQ(eos[0], eos[1]);
    EXPECT_EQ(eos[2], eos[3]);
    EXPECT_EQ(eos[0], bottle.driveC() / "Program Files/Epic Games/Launcher/Portal/Extras/EOS/EpicOnlineServicesInstaller.exe");
    EXPECT_EQ(EGL::updaterExecutableCandidates(bottle)[3],
              bottle.driveC() / "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win32/EpicGamesUpdater.exe");

    EXPECT_FALSE(EGL::isInstalled(bottle));
    // The Win32 copy must come first. While it is alone it is the answer; once the Win64 copy
    // exists too, that one wins. Written the other way round, the test would never see the Win32
    // path chosen.
    const fs::path win32 = dir.write("prefix/drive_c/Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win32/EpicGamesLauncher.exe", "MZ");
    EXPECT_EQ(EGL::installedExecutable(bottle), win32);
    const fs::path win64 = dir.write("prefix/drive_c/Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe", "MZ");
    EXPECT_EQ(EGL::installedExecutable(bottle), win64);

    EXPECT_FALSE(EGL::isOnlineServicesInstalled(bottle));
    const fs::path eosFolder = EGL::onlineServicesDirectory(bottle);
    // write() is given paths below the temporary directory, so fs::relative turns the absolute
    // service folder back into that form.
    dir.write(fs::relative(eosFolder / "EpicOnlineServicesUserHelper.exe", dir.path()), "MZ");
    dir.write(fs::relative(eosFolder / "service/EpicOnlineServicesHost.exe", dir.path()), "MZ");
    // Both executables are present here and the answer is still no. Adding the manifest is the
    // only change before the next expectation, which shows that the programs alone do not count as
    // an installation.
    EXPECT_FALSE(EGL::isOnlineServicesInstalled(bottle)) << "without .egstore/service.manifest";
    dir.write(fs::relative(eosFolder / ".egstore/service.manifest", dir.path()), "{}");
    EXPECT_TRUE(EGL::isOnlineServicesInstalled(bottle));
    EXPECT_FALSE(EGL::isWineMonoInstalled(bottle));
}

// Walks one support root through a growing set of bindings. The resulting order is the epic
// bottle's binding, then the main bottle's, then an error; a binding that cannot be used is passed
// over rather than reported.
TEST(EpicGamesLauncherTests, RuntimeComesFromTheBottleBindings) {
    TempSupportRoot support("epic-runtime");
    // Writes the bottle's metadata file, replacing an earlier one, so a second call for the same
    // bottle rebinds it. The path is pasted into the JSON unescaped and so must not contain quotes
    // or backslashes.
    const auto bind = [&](const std::string& bottle, const fs::path& wine) {
        support.dir().write("Bottles/" + bottle + "/kestrelwick.json", R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" + wine.string() + R"("})");
    };
    // Creates a small script as the wine binary. The permissions replace the old ones instead of
    // adding to them, leaving read, write and execute for the owner alone.
    const auto makeWine = [&](const std::string& name) {
        const fs::path wine = support.dir().write(name + "/bin/wine", "#!/bin/sh\n");
        fs::permissions(wine, fs::perms::owner_all);
        return wine;
    };
    // Points at paths that are never created. It is passed to nearly all the calls below but is
    // never the expected result, so a runtime that comes back must have come from a binding.
    const WineRuntime candidate{WineRuntime::Kind::wine, support / "nowhere/bin", support / "nowhere/bin/wine"};

    EXPECT_THROW(EGL::preferredRuntime({}), RuntimeSelectorError);
    EXPECT_THROW(EGL::preferredRuntime({candidate}), RuntimeSelectorError) << "no binding, no verified runtime";

    const fs::path steamWine = makeWine("steam-engine");
    bind("main", support / "gone/bin/wine");
    EXPECT_THROW(EGL::preferredRuntime({candidate}), RuntimeSelectorError) << "a Steam binding that is gone is skipped";
    bind("main", steamWine);
    EXPECT_EQ(EGL::preferredRuntime({candidate}).wineBinary, steamWine);
    const fs::path epicWine = makeWine("epic-engine");
    bind("epic", epicWine);
    EXPECT_EQ(EGL::preferredRuntime({candidate}).wineBinary, epicWine);
    // The epic binding won one step earlier. Making its file unparsable brings back the main
    // bottle's wine, which is still bound, instead of raising an error.
    support.dir().write("Bottles/epic/kestrelwick.json", "not json");
    EXPECT_EQ(EGL::preferredRuntime({candidate}).wineBinary, steamWine) << "a damaged binding is skipped";
    EXPECT_EQ(EGL::bottle().prefix, support / "Bottles/epic");
}

// Requests are matched without regard to letter case, and an unknown name falls back to the
// default: "vulkan" gives dxmt and, further down, "fast" gives software. With the first argument
// false, a request is ignored altogether.
TEST(EpicGamesLauncherTests, RenderingRules) {
    const auto dxmt = GraphicsStack::dxmt, metal = GraphicsStack::d3dMetalUser, wined3d = GraphicsStack::wineD3D;
    EXPECT_EQ(EGL::graphicsStackForLaunch(false, "wined3d"), dxmt);
    EXPECT_EQ(EGL::graphicsStackForLaunch(true, std::nullopt), dxmt);
    EXPECT_EQ(EGL::graphicsStackForLaunch(true, "WineD3D"), wined3d);
    EXPECT_EQ(EGL::graphicsStackForLaunch(true, "d3dmetal-user"), metal);
    EXPECT_EQ(EGL::graphicsStackForLaunch(true, "vulkan"), dxmt);

    struct Rendering {
        bool diagnostics;
        GraphicsStack stack;
        bool shared;
        std::optional<std::string> request;
        Mode mode;
    };
    // What a request yields depends on the stack. "accelerated" on dxmt needs shared to be true:
    // the same row with false drops to software. On d3dMetalUser it works without sharing, and on
    // wineD3D it is refused even with it. "gpu-bitmap" is granted on dxmt without sharing but
    // refused on d3dMetalUser.
    const Rendering renderings[] = {
        {false, dxmt, true, "accelerated", Mode::software},   {true, dxmt, false, std::nullopt, Mode::software},
        {true, dxmt, false, "GPU-Bitmap", Mode::gpuCompositedBitmap}, {true, metal, false, "gpu-bitmap", Mode::software},
        {true, metal, false, "accelerated", Mode::accelerated}, {true, dxmt, true, "accelerated", Mode::accelerated},
        {true, dxmt, false, "accelerated", Mode::software},   {true, wined3d, true, "accelerated", Mode::software},
        {true, dxmt, true, "fast", Mode::software},
    };
    for (const auto& r : renderings)
        EXPECT_EQ(EGL::cefRenderingModeForLaunch(r.diagnostics, r.stack, r.shared, r.request), r.mode)
            << r.diagnostics << toString(r.stack) << r.shared << r.request.value_or("-");

    struct Process {
        bool diagnostics;
        GraphicsStack stack;
        Mode mode;
        bool shared;
        std::optional<std::string> request;
        GPU gpu;
    };
    // In-process is granted only under diagnostics and for a mode the stack can carry. The row
    // with accelerated on unshared dxmt is a combination the mode rule above would already have
    // turned into software, so this function has to check sharing for itself. Software stays out
    // of process even when sharing is on.
    const Process processes[] = {
        {true, dxmt, Mode::gpuCompositedBitmap, false, "In-Process", GPU::inProcess},
        {false, dxmt, Mode::gpuCompositedBitmap, false, "in-process", GPU::outOfProcess},
        {true, metal, Mode::accelerated, false, "in-process", GPU::inProcess},
        {true, dxmt, Mode::accelerated, true, "in-process", GPU::inProcess},
        {true, dxmt, Mode::accelerated, false, "in-process", GPU::outOfProcess},
        {true, dxmt, Mode::software, true, "in-process", GPU::outOfProcess},
        {true, dxmt, Mode::gpuCompositedBitmap, false, "out-of-process", GPU::outOfProcess},
    };
    for (const auto& p : processes)
        EXPECT_EQ(EGL::cefGPUProcessModeForLaunch(p.diagnostics, p.stack, p.mode, p.shared, p.request), p.gpu)
            << toString(p.mode) << p.request.value_or("-");
}

// Vectors are compared element by element, so the order of arguments and routes is part of what is
// fixed here, not just their presence.
TEST(EpicGamesLauncherTests, ArgumentsAndRoutes) {
    using Args = std::vector<std::string>;
    struct Row {
        bool diagnostics;
        Mode mode;
        GPU gpu;
        Args arguments;
        Args routes; // on dxmt
    };
    // Without diagnostics, accelerated and in-process are both disregarded: the paint switch is
    // the "no" form and the debug port is absent. "--in-process-gpu" appears for accelerated and
    // for the bitmap mode, but not for software, although that row asks for it. EpicWebHelper.exe
    // is routed in the row where accelerated drawing runs out of process.
    const Row rows[] = {
        {false, Mode::accelerated, GPU::inProcess, {"-SkipBuildPatchPrereq", "-nocefaccelpaint"}, {"EpicGamesLauncher.exe"}},
        {true, Mode::accelerated, GPU::outOfProcess,
         {"-SkipBuildPatchPrereq", "-forcecefaccelpaint", "-cefdebug=9222"}, {"EpicGamesLauncher.exe", "EpicWebHelper.exe"}},
        {true, Mode::accelerated, GPU::inProcess,
         {"-SkipBuildPatchPrereq", "-forcecefaccelpaint", "--in-process-gpu", "-cefdebug=9222"}, {"EpicGamesLauncher.exe"}},
        {true, Mode::gpuCompositedBitmap, GPU::inProcess,
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "--in-process-gpu", "-cefdebug=9222"}, {"EpicGamesLauncher.exe"}},
        {true, Mode::software, GPU::inProcess, {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"},
         {"EpicGamesLauncher.exe"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(EGL::argumentsForLaunch(row.diagnostics, row.mode, row.gpu), row.arguments) << toString(row.mode);
        EXPECT_EQ(EGL::routeExecutablesForLaunch(row.diagnostics, GraphicsStack::dxmt, row.mode, row.gpu), row.routes);
    }
    // These are the inputs that give two routes on dxmt; on wineD3D the same inputs give none.
    EXPECT_TRUE(EGL::routeExecutablesForLaunch(true, GraphicsStack::wineD3D, Mode::accelerated, GPU::outOfProcess).empty());
}

TEST(EpicGamesLauncherTests, ConfigurationEditorTable) {
    // One edit of the ini text. Software writes the value 0, the other two modes write 1.
    struct Row {
        std::string name;
        std::string before;
        Mode mode;
        std::string after;
    };
    // A missing key goes at the end of its section, directly before the next header and so after
    // any blank line, as in the CRLF row. With duplicates, the first line is rewritten and later
    // ones in that section are dropped; leading spaces, letter case and a trailing comment do not
    // hide a match, and the same key in another section is left alone. Existing CRLF endings are
    // kept, while lone carriage returns become line feeds. If the section header is the
    // unterminated last line, the result has no final line feed either.
    const Row rows[] = {
        {"already as wanted", "[ConsoleVariables]\nr.CEFGPUAcceleration=0\n", Mode::software,
         "[ConsoleVariables]\nr.CEFGPUAcceleration=0\n"},
        {"no section, no final line feed", "[Core.System]\nPaths=../x", Mode::software,
         "[Core.System]\nPaths=../x\n\n[ConsoleVariables]\nr.CEFGPUAcceleration=0\n"},
        {"no section, final line feed", "[Core.System]\nPaths=../x\n", Mode::accelerated,
         "[Core.System]\nPaths=../x\n\n[ConsoleVariables]\nr.CEFGPUAcceleration=1\n"},
        {"empty file", "", Mode::software, "[ConsoleVariables]\nr.CEFGPUAcceleration=0\n"},
        {"CRLF kept", "[ConsoleVariables]\r\nr.Other=1\r\n\r\n[Next]\r\nx=1\r\n", Mode::gpuCompositedBitmap,
         "[ConsoleVariables]\r\nr.Other=1\r\n\r\nr.CEFGPUAcceleration=1\r\n[Next]\r\nx=1\r\n"},
        {"duplicates in the section, one elsewhere",
         "[consolevariables]\nr.CEFGPUAcceleration=1\nr.a=2\n R.cefgpuacceleration = 1 ; old\n[Other]\nr.CEFGPUAcceleration=1\n",
         Mode::software, "[consolevariables]\nr.CEFGPUAcceleration=0\nr.a=2\n[Other]\nr.CEFGPUAcceleration=1\n"},
        {"commented lines are not the key",
         "[ConsoleVariables]\n;r.CEFGPUAcceleration=1\n# r.CEFGPUAcceleration=1\n", Mode::software,
         "[ConsoleVariables]\n;r.CEFGPUAcceleration=1\n# r.CEFGPUAcceleration=1\nr.CEFGPUAcceleration=0\n"},
        {"section is the last line", "x=1\n  [ConsoleVariables]  ", Mode::software,
         "x=1\n  [ConsoleVariables]  \nr.CEFGPUAcceleration=0"},
        {"lone carriage returns", "[ConsoleVariables]\rr.CEFGPUAcceleration=1\r", Mode::software,
         "[ConsoleVariables]\nr.CEFGPUAcceleration=0\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(EGL::cefRenderingConfiguration(row.before, row.mode), row.after) << row.name;
    try {
        // The byte 0xFF can never occur in UTF-8, so the text must be refused as a whole rather
        // than edited around the bad byte.
        EGL::cefRenderingConfiguration("[ConsoleVariables]\n\xff\n", Mode::software);
        ADD_FAILURE() << "invalid UTF-8 accepted";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_STREQ(error.what(), "Epic Games Launcher installation failed: BaseWindowsEngine.ini is not valid UTF-8");
    }
}

TEST(EpicGamesLauncherTests, ConfigurationFileIsWrittenOnlyWhenItChanges) {
    TempDir dir("epic-ini");
    const Bottle bottle = bottleIn(dir);
    // No ini file exists in either candidate place yet. A try block is used instead of
    // EXPECT_THROW because the error's detail is read as well.
    try {
        EGL::ensureCEFSoftwareRenderingConfiguration(bottle);
        ADD_FAILURE() << "no error";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_EQ(error.detail(), "BaseWindowsEngine.ini is missing");
    }
    // Placed in the second candidate location only, so the edit also has to get past the missing
    // first one.
    const fs::path ini = dir.write(
        "prefix/drive_c/Program Files (x86)/Epic Games/Launcher/Engine/Config/Windows/BaseWindowsEngine.ini",
        "[ConsoleVariables]\r\nr.CEFGPUAcceleration=1\r\n");
    // The callback reports cancellation at once. The next call returning true also proves that the
    // cancelled one left the old value in place: had it written 0, there would be nothing left to
    // change.
    EXPECT_THROW(EGL::ensureCEFRenderingConfiguration(bottle, Mode::software, [] { return true; }), CancellationError);
    EXPECT_TRUE(EGL::ensureCEFSoftwareRenderingConfiguration(bottle));
    EXPECT_EQ(slurp(ini), "[ConsoleVariables]\r\nr.CEFGPUAcceleration=0\r\n");
    // The inode and the time stamp cover two ways of rewriting: replacing the file normally gives
    // a new inode, writing in place a new modification time. The struct keyword is needed because
    // stat is also the name of the function.
    struct stat before {};
    ASSERT_EQ(::stat(ini.c_str(), &before), 0);
    EXPECT_FALSE(EGL::ensureCEFSoftwareRenderingConfiguration(bottle));
    struct stat after {};
    ASSERT_EQ(::stat(ini.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged file is not rewritten";
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// What Wine saves of a service the updater registered, and what does not count as one.
TEST(EpicGamesLauncherTests, UpdaterServiceInTheSavedRegistry) {
    // Relative to the C drive and with forward slashes, whereas the registry holds a full Windows
    // path. The lookup has to reconcile the two forms.
    const std::string updater = "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesUpdater.exe";
    const std::string header = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
    // Saved registry text doubles each backslash and a C++ literal doubles it again, so four here
    // stand for one in the real path.
    const std::string quotedPath =
        "C:\\\\Program Files (x86)\\\\Epic Games\\\\Launcher\\\\Portal\\\\Binaries\\\\Win64\\\\EpicGamesUpdater.exe";
    // Wraps one key and one complete value line in a plausible file. Another section with its own
    // ImagePath follows, so a reader that runs on past the end of the service's section meets a
    // value that does not belong to it.
    const auto service = [&](const std::string& key, const std::string& value) {
        return header + "[" + key + "] 1700000000\n#time=1da0000000000\n\"DisplayName\"=\"Updater\"\n" + value +
               "\n\"Start\"=dword:00000002\n\n[Software\\\\Other] 1700000000\n\"ImagePath\"=\"unrelated\"\n";
    };
    const std::string services = "System\\\\ControlSet001\\\\Services\\\\EpicGamesUpdater";
    // A match needs a string ImagePath in a key directly below Services, under any service name,
    // that leads to the Win64 updater on drive C. Quotes, arguments and letter case do not matter.
    // In the row with Wine's escapes, \x0028 and \x0029 are the hexadecimal codes of the two
    // parentheses, so the path still reads "(x86)". The false rows each spoil one of these
    // conditions or cut the text short.
    const struct {
        const char* name;
        std::string text;
        bool registered;
    } cases[] = {
        {"expandable, quoted, with arguments", service(services, "\"ImagePath\"=str(2):\"\\\"" + quotedPath + "\\\" /service\""), true},
        {"plain string, unquoted", service(services, "\"ImagePath\"=\"" + quotedPath + "\""), true},
        {"another letter case, CRLF, CurrentControlSet",
         [&] {
             std::string text = service("SYSTEM\\\\CurrentControlSet\\\\Services\\\\Any Name",
                                        "\"imagepath\"=\"c:\\\\program files (x86)\\\\EPIC GAMES\\\\Launcher\\\\Portal\\\\"
                                        "Binaries\\\\Win64\\\\epicgamesupdater.EXE -x\"");
             // Turns LF into CRLF. Inserting at the line feed pushes it one place on, so the
             // search resumes two further: a line feed at 5 moves to 6 and the next search starts
             // at 7. A step of one would find the same line feed for ever.
             for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
             return text;
         }(),
         true},
        {"Wine's escapes in the path",
         service(services, "\"ImagePath\"=\"C:\\\\Program Files \\x0028x86\\x0029\\\\Epic Games\\\\Launcher\\\\Portal\\\\"
                           "Binaries\\\\Win64\\\\EpicGamesUpdater.exe\""),
         true},
        {"no service", header + "[Software\\\\Epic Games] 1700000000\n\"ImagePath\"=\"" + quotedPath + "\"\n", false},
        {"another program", service(services, "\"ImagePath\"=\"C:\\\\windows\\\\system32\\\\svchost.exe\""), false},
        {"the Win32 updater", service(services, "\"ImagePath\"=\"C:\\\\Program Files (x86)\\\\Epic Games\\\\Launcher\\\\"
                                                "Portal\\\\Binaries\\\\Win32\\\\EpicGamesUpdater.exe\""),
         false},
        {"another drive", service(services, "\"ImagePath\"=\"D:\\\\Program Files (x86)\\\\Epic Games\\\\Launcher\\\\"
                                            "Portal\\\\Binaries\\\\Win64\\\\EpicGamesUpdater.exe\""),
         false},
        {"a key below the service", service(services + "\\\\Parameters", "\"ImagePath\"=\"" + quotedPath + "\""), false},
        {"the Services key itself", service("System\\\\ControlSet001\\\\Services", "\"ImagePath\"=\"" + quotedPath + "\""),
         false},
        {"a number, not a string", service(services, "\"ImagePath\"=dword:00000001"), false},
        {"an unclosed string", service(services, "\"ImagePath\"=\"" + quotedPath), false},
        {"an unclosed key", header + "[System\\\\ControlSet001\\\\Services\\\\X\n\"ImagePath\"=\"" + quotedPath + "\"\n", false},
        {"empty", "", false},
    };
    for (const auto& example : cases)
        EXPECT_EQ(EGL::registryNamesUpdaterService(example.text, updater), example.registered) << example.name;
    // Reuses the first text, which matched in the loop, so only the changed second argument can
    // account for the different answer.
    EXPECT_FALSE(EGL::registryNamesUpdaterService(cases[0].text, "")) << "no updater";
}

} // namespace
} // namespace kw::test

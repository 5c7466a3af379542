// Automatic profiles over real executables: small mingw programs, built here, whose import
// tables name d3d9, d3d11, d3d12 + dxgi, dxgi alone, opengl32 and vulkan-1.
#include "Compatibility/UniversalCompat.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"

#include "Support/TempDir.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
using API = GraphicsAPIFingerprint::API;

const fs::path kCompiler = "/usr/bin/x86_64-w64-mingw32-gcc-posix";
const fs::path kDlltool = "/usr/bin/x86_64-w64-mingw32-dlltool";
const fs::path kFixtures = fs::path(KW_TEST_SOURCE_DIR) / "Tests/Fixtures/AutoProfile";

// One program to build, together with the APIs the scan must report for it. File names must differ
// between entries, because the scan test looks results up by base name alone.
struct Program {
    std::string relativePath; // below the install folder
    std::string define;       // USE_<API>, or empty for a program without graphics
    std::vector<std::string> libraries;
    int padding;              // bytes of initialised data, to choose the file sizes
    std::set<API> expected;
};

const std::vector<Program>& programs() {
    // The launcher gets 4,000,000 bytes of padding against the game's 3,000,000, so the largest
    // file is one without a graphics API. DxgiLoader.exe links only dxgi but must also report
    // direct3D11, so that API has to be found by other means than its linked libraries.
    static const std::vector<Program> list{
        {"Game/Binaries/Win64/Game-Win64-Shipping.exe", "USE_D3D12", {"-ld3d12", "-ldxgi"}, 3'000'000,
         {API::direct3D12, API::dxgi}},
        {"Launcher.exe", "", {}, 4'000'000, {}},
        {"Engine/Legacy9.exe", "USE_D3D9", {"-ld3d9"}, 1, {API::direct3D9}},
        {"Engine/Dx11.exe", "USE_D3D11", {"-ld3d11"}, 1, {API::direct3D11}},
        {"Engine/DxgiLoader.exe", "USE_DXGI", {"-ldxgi"}, 1, {API::dxgi, API::direct3D11}},
        {"Engine/GL.exe", "USE_OPENGL", {"-lopengl32"}, 1, {API::openGL}},
        {"Engine/Vk.exe", "USE_VULKAN", {"-lvulkan-1"}, 1, {API::vulkan}},
    };
    return list;
}

// The programs are built once per test state folder (a few seconds of mingw) under a lock, and
// reused by later tests and runs while the sources are unchanged.
class UniversalCompatFixtureTests : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. When a tool is missing it returns with root_
    // still empty, which SetUp takes as the signal to skip.
    static void SetUpTestSuite() {
        if (!fs::exists(kCompiler) || !fs::exists(kDlltool)) return;
        const std::string source = test::slurp(kFixtures / "graphics_probe.c");
        const std::string def = test::slurp(kFixtures / "vulkan-1.def");
        // The cache key: both source files plus each program's path, define and padding. Changing
        // one of these leads to a new folder name, so programs built from the old inputs are not
        // picked up.
        std::string recipe = source + def;
        for (const auto& program : programs()) recipe += program.relativePath + program.define + std::to_string(program.padding);
        const fs::path parent = fs::path(KW_TEST_STATE_DIR) / "autoprofile-fixtures";
        fs::create_directories(parent);
        root_ = parent / sha256::hex(recipe).substr(0, 16);

        // Taken before the marker is looked at. A second test process waits here while the first
        // one builds, then finds the marker and reuses the programs instead of deleting them.
        FileLock lock(parent / ".lock");
        if (fs::exists(root_ / ".complete")) return;
        // A folder without the marker comes from a build that failed or was interrupted, so it is
        // cleared and built from the start.
        fs::remove_all(root_);
        buildError_ = build(root_);
        // Written last and only after every program was built, so the marker stands for a whole
        // set. A failed build leaves none and is tried again on the next run.
        if (buildError_.empty()) writeFileAtomically(root_ / ".complete", "");
    }

    void SetUp() override {
        // A missing toolchain skips the test, whereas a toolchain that is present but fails to
        // build makes it fail with the compiler's output.
        if (root_.empty()) KW_SKIP_FOR_MISSING_TOOL("mingw-w64 is not installed");
        ASSERT_TRUE(buildError_.empty()) << buildError_;
    }

    static fs::path install() { return root_ / "Install"; }

    // Builds every program in parallel; returns the failures' output, empty on success.
    static std::string build(const fs::path& root) {
        const fs::path libs = root / "lib";
        fs::create_directories(libs);
        // Makes the import library that Vk.exe links through -lvulkan-1, so it has to finish
        // before the compilers start. The -D value is the DLL name that ends up in the program's
        // import table, which is what the scan reads.
        const std::vector<std::string> dlltool{"-d", (kFixtures / "vulkan-1.def").string(), "-l",
                                               (libs / "libvulkan-1.a").string(), "-D", "vulkan-1.dll"};
        const auto library = ShellRunner::run(kDlltool, dlltool, {.timeoutSeconds = 60.0});
        if (!library.succeeded()) return ShellRunner::commandLine(kDlltool, dlltool) + "\n" + library.output;

        // The text and its mutex are held by shared pointers because the output callback keeps
        // using them after the Job has been moved into the vector.
        struct Job {
            std::vector<std::string> arguments;
            std::shared_ptr<std::string> output = std::make_shared<std::string>();
            std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
            RunningProcess process;
        };
        std::vector<Job> jobs;
        for (const auto& program : programs()) {
            const fs::path output = root / "Install" / program.relativePath;
            fs::create_directories(output.parent_path());
            Job job;
            job.arguments = {"-O1", "-s", "-DPADDING=" + std::to_string(program.padding)};
            if (!program.define.empty()) job.arguments.push_back("-D" + program.define);
            // The libraries follow the source file because the GNU linker resolves symbols from
            // left to right; -L makes the import library built above available to them.
            job.arguments.insert(job.arguments.end(), {(kFixtures / "graphics_probe.c").string(), "-o", output.string(),
                                                       "-L" + libs.string()});
            job.arguments.insert(job.arguments.end(), program.libraries.begin(), program.libraries.end());
            // Copies of the pointers for the callback. Capturing job itself would leave a
            // reference to a local that is moved from and destroyed in this loop pass.
            auto text = job.output;
            auto guard = job.lock;
            job.process = ShellRunner::spawn(kCompiler, job.arguments, {.onLine = [text, guard](const std::string& line) { std::lock_guard<std::mutex> hold(*guard); *text += line + "\n"; }});
            jobs.push_back(std::move(job));
        }
        std::string failures;
        // All compilers are already running, so these waits overlap. The loop goes on after a
        // failure, so one run reports each program that did not build.
        for (auto& job : jobs) {
            const auto status = job.process.waitFor(300.0);
            if (status && *status == 0) continue;
            // No status means the 300 seconds ran out, so the compiler is stopped before its
            // output is reported.
            if (!status) job.process.terminate();
            // The callback may still be adding a line, so the text is read under the same mutex.
            std::lock_guard<std::mutex> hold(*job.lock);
            failures += ShellRunner::commandLine(kCompiler, job.arguments) + "\n" + *job.output;
        }
        return failures;
    }

    // Static because the suite's setup fills them once for all its tests. An empty root_ means the
    // tools are missing; an empty buildError_ means there is nothing to report.
    static inline fs::path root_;
    static inline std::string buildError_;
};

TEST_F(UniversalCompatFixtureTests, ScanFindsEachProgramsGraphicsImports) {
    const auto scanned = UniversalCompat::scanInstallRoot(install(), 48, 6, UniversalCompat::maximumScannedFileSize);
    // Equal counts, together with every expected name being found below, rule out extra entries in
    // the scan.
    ASSERT_EQ(scanned.size(), programs().size());
    for (const auto& program : programs()) {
        const std::string name = fs::path(program.relativePath).filename().string();
        const auto found = std::find_if(scanned.begin(), scanned.end(), [&](const auto& s) { return s.basename == name; });
        ASSERT_NE(found, scanned.end()) << name;
        EXPECT_EQ(found->apis, program.expected) << name;
        // Compared with the size on disk, since the padding is only part of the finished file.
        EXPECT_EQ(found->byteCount, static_cast<int64_t>(fs::file_size(install() / program.relativePath))) << name;
    }
}

TEST_F(UniversalCompatFixtureTests, TheGameExecutableDecidesTheProfile) {
    const auto nothingInstalled = [](GraphicsStack) { return false; };

    // The launcher is larger but shows no graphics API; the D3D12 game is the primary.
    const auto plain = UniversalCompat::applyingDiscoveredRules(UniversalCompat::automaticProfile(1, "Fixture", false),
                                                                install(), false, nothingInstalled);
    ASSERT_TRUE(plain.compatibilityScheme);
    // vkd3d is chosen although the predicate reports it as not installed: for Direct3D 12 without
    // the imported toolkit, the profile names the stack that is needed.
    EXPECT_EQ(plain.graphicsBackend, "vkd3d");
    EXPECT_EQ(plain.compatibilityScheme->graphicsAPI, GraphicsAPI::direct3D12);
    ASSERT_EQ(plain.compatibilityScheme->executableRules.size(), 2u);
    // The Steam client's rule comes first and the game's second; the checks on index 1 here and in
    // the next test depend on that order.
    EXPECT_EQ(plain.compatibilityScheme->executableRules[0].executable, "steam.exe");
    EXPECT_EQ(plain.compatibilityScheme->executableRules[1].executable, "Game-Win64-Shipping.exe");
    EXPECT_EQ(plain.compatibilityScheme->executableRules[1].graphicsStack, GraphicsStack::vkd3d);

    // The same folder with the toolkit flag set in both calls: the primary executable stays the
    // same and only its stack changes.
    const auto imported = UniversalCompat::applyingDiscoveredRules(UniversalCompat::automaticProfile(1, "Fixture", true),
                                                                   install(), true, nothingInstalled);
    EXPECT_EQ(imported.graphicsBackend, "d3dmetal-user");
    EXPECT_EQ(imported.compatibilityScheme->executableRules[1].graphicsStack, GraphicsStack::d3dMetalUser);
}

TEST_F(UniversalCompatFixtureTests, EachAPIOnItsOwnPicksItsLadder) {
    const auto dxvkInstalled = [](GraphicsStack stack) { return stack == GraphicsStack::dxvk; };
    // With dxvk as the only installed stack, each of these APIs ends on it, so the API is what
    // tells the rows apart. DxgiLoader.exe must come out as Direct3D 11, not as an undecided API.
    const std::map<std::string, std::pair<GraphicsAPI, GraphicsStack>> expected{
        {"Engine/Legacy9.exe", {GraphicsAPI::direct3D9, GraphicsStack::dxvk}},
        {"Engine/Dx11.exe", {GraphicsAPI::direct3D11, GraphicsStack::dxvk}},
        {"Engine/DxgiLoader.exe", {GraphicsAPI::direct3D11, GraphicsStack::dxvk}},
        {"Engine/GL.exe", {GraphicsAPI::openGL, GraphicsStack::dxvk}},
        {"Engine/Vk.exe", {GraphicsAPI::vulkan, GraphicsStack::dxvk}},
    };
    for (const auto& [relative, outcome] : expected) {
        // A new folder for each program, so the executables of an earlier row cannot affect which
        // one is primary.
        test::TempDir single("autoprofile-one");
        fs::copy_file(install() / relative, single / fs::path(relative).filename());
        // The larger launcher goes along each time, so the program under test has to win by its
        // graphics API and not by being the only file.
        fs::copy_file(install() / "Launcher.exe", single / "Launcher.exe");
        const auto profile = UniversalCompat::applyingDiscoveredRules(UniversalCompat::automaticProfile(2, "One", false),
                                                                      single.path(), false, dxvkInstalled);
        EXPECT_EQ(profile.compatibilityScheme->graphicsAPI, outcome.first) << relative;
        EXPECT_EQ(profile.compatibilityScheme->graphicsStack, outcome.second) << relative;
        // at() throws when the second rule is missing, which fails the test instead of reading
        // past the end.
        EXPECT_EQ(profile.compatibilityScheme->executableRules.at(1).executable, fs::path(relative).filename().string());
    }
}

} // namespace
} // namespace kw

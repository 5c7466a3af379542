/*
 * Checks how an engine copy with a replaced ntdll.so is prepared from a source engine and a
 * delivered component, and when that work is refused. ThreadContextScene lays out source,
 * component and destination under one fixture root, make runs the preparation on them, and
 * threadContextFailure turns a refusal into a kind that can be compared. The tests disturb an
 * input, a pin or a moment of the run, then inspect the disk for a published copy or leftover
 * staging. The step hook outlives a single call, so a scene clears it when it ends.
 */
#include "Foundation/DecodingError.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/StepBoundary.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace TC = LauncherThreadContextRuntime;
using ContextKind = LauncherThreadContextError::Kind;
using test::LauncherEngineFixture;

// Only LauncherThreadContextError is turned into a result. Another exception type passes through
// and fails the calling test, so an unexpected error cannot pass for a refusal. nullopt means the
// body finished, and path is then left untouched.
std::optional<ContextKind> threadContextFailure(const std::function<void()>& body, std::string* path = nullptr) {
    try {
        body();
    } catch (const LauncherThreadContextError& error) {
        if (path) *path = error.path();
        return error.kind();
    }
    return std::nullopt;
}

// Kept apart from the gtest class so that table-driven tests can build a fresh one per case as a
// local variable. fixture must stay the first member, because the manifest and the paths below it
// are initialised from it.
struct ThreadContextScene {
    LauncherEngineFixture fixture;
    TC::Manifest manifest = fixture.threadContextManifest();
    fs::path source = fixture.root() / "Runtime/LauncherRuntime-11-cp28";
    fs::path component = fixture.root() / "Runtime/LauncherThreadContext-1";
    fs::path destination = fixture.root() / "Runtime/LauncherRuntime-11-cp28-tc1";
    std::vector<std::string> lines;

    ThreadContextScene() {
        LauncherEngineFixture::writeEngine(source);
        fixture.publishBundle(LauncherComponentBundles::threadContextFolder);
    }
    // Hooks set by the tests capture scene objects by reference, so one left installed would refer
    // to a dead scene during the next test.
    ~ThreadContextScene() { StepBoundary::setHookForTesting({}); }

    // An empty veto means no objection. Progress text is appended to lines, so a second call on
    // the same scene adds to what the first one reported.
    WineRuntime make(const std::function<void()>& veto = {}) {
        return TC::prepare(source, component, destination, TC::Variant::base, manifest, std::nullopt, {}, veto,
                           [this](const std::string& line) { lines.push_back(line); }, manifest);
    }
    bool noStaging() const { return test::entriesStartingWith(fixture.root() / "Runtime", ".thread-context-").empty(); }
};

// Inheriting the scene gives single-run tests direct access to its members. Tests that loop over
// cases still create their own scene and leave this one unused.
struct ThreadContext : ThreadContextScene, ::testing::Test {};

TEST_F(ThreadContext, ACopyDiffersFromItsSourceOnlyInNtdllAndItsReceipt) {
    fixture.dir().write("Runtime/LauncherRuntime-11-cp28/bin/setid-helper", "#!/bin/sh\n");
    // The leading 4 in 04755 is the set-user-ID bit. A plain byte copy would lose it, so it is
    // checked on the copy further down.
    ASSERT_EQ(::chmod((source / "bin/setid-helper").c_str(), 04755), 0);
    fs::create_symlink("wine", source / "bin/wine-link");
    const WineRuntime copy = make();
    EXPECT_EQ(copy.wineBinary, destination / "bin/wine");
    EXPECT_EQ(lines, std::vector<std::string>{"Preparing thread compatibility support…"});
    auto original = test::treeSnapshot(source), made = test::treeSnapshot(destination);
    EXPECT_EQ(made.at("lib/wine/x86_64-unix/ntdll.so"), "f:" + LauncherEngineFixture::delivered()["x86_64-unix/ntdll.so"]);
    // The library and the receipt are the two permitted differences. Erasing both keys from both
    // snapshots lets one equality check cover the rest, including the symlink; erasing the receipt
    // key from the source, which has none, does nothing.
    for (auto* tree : {&original, &made}) {
        tree->erase("lib/wine/x86_64-unix/ntdll.so");
        tree->erase(TC::receiptName);
    }
    EXPECT_EQ(made, original);
    EXPECT_EQ(fs::status(destination / "bin/setid-helper").permissions() & fs::perms::set_uid, fs::perms::set_uid);
    EXPECT_TRUE(noStaging());
    EXPECT_EQ(TC::verifiedRevision(destination, TC::Variant::base, manifest).first, TC::Revision::tc1);

    // An existing copy is only verified, even when its source changed since.
    fixture.dir().write("Runtime/LauncherRuntime-11-cp28/share/new", "x");
    EXPECT_EQ(make(), copy);
    // The file in the copy is altered this time, not the one in the source. The same make call now
    // has to fail, and the reported path is relative to the engine folder.
    fixture.dir().write("Runtime/LauncherRuntime-11-cp28-tc1/lib/wine/x86_64-unix/ntdll.so", "altered");
    std::string path;
    EXPECT_EQ(threadContextFailure([&] { make(); }, &path), ContextKind::invalidSource);
    EXPECT_EQ(path, "lib/wine/x86_64-unix/ntdll.so");
}

TEST_F(ThreadContext, RefusalsLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::function<void(ThreadContextScene&)> arrange;
        ContextKind expected;
    };
    // The upper-case pin keeps its digits and changes only its letters, so it differs in spelling
    // and not in value. The wrong-variant case leaves the source alone and gives base the pins of
    // notifications, so the mismatch comes from the manifest.
    const std::vector<Case> cases = {
        {"source carries a receipt", [](ThreadContextScene& t) { t.fixture.dir().write("Runtime/LauncherRuntime-11-cp28/.halvorn-thread-context-runtime.json", "{}"); }, ContextKind::invalidReceipt},
        {"upper-case pin", [](ThreadContextScene& t) { for (auto& c : t.manifest.componentSHA256) c = static_cast<char>(std::toupper(c)); }, ContextKind::invalidReceipt},
        {"wrong component", [](ThreadContextScene& t) { t.fixture.dir().write("Runtime/LauncherThreadContext-1/x86_64-unix/ntdll.so", "other"); }, ContextKind::invalidComponent},
        {"destination inside source", [](ThreadContextScene& t) { t.destination = t.source / "lib/copy"; }, ContextKind::unsafeLocation},
        {"wrong variant", [](ThreadContextScene& t) { t.manifest.variantPins[TC::Variant::base] = t.manifest.variantPins[TC::Variant::notifications]; }, ContextKind::invalidSource},
        {"vetoed", [](ThreadContextScene&) {}, ContextKind::publishFailed},
    };
    for (const auto& c : cases) {
        ThreadContextScene t;
        c.arrange(t);
        // Taken after arrange, so the planted damage belongs to the expected state and only
        // changes made by the run itself can differ.
        const auto before = test::treeSnapshot(t.fixture.root() / "Runtime");
        std::optional<ContextKind> got;
        if (c.name == "vetoed") {
            int calls = 0;
            // The first veto call passes and the second throws, which places the refusal later in
            // the run. If the veto were asked only once, nothing would throw and got would be
            // nullopt instead of publishFailed.
            got = threadContextFailure([&] { t.make([&] { if (++calls == 2) throw LauncherThreadContextError::publishFailed(); }); });
        } else {
            got = threadContextFailure([&] { t.make(); });
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(test::treeSnapshot(t.fixture.root() / "Runtime"), before) << c.name;
    }
}

// An installed engine that the program's manifest cannot pin was not updated: the refusal names
// the file it cannot check, or the missing update, and never speaks of an updated engine.
TEST_F(ThreadContext, AnEngineTheManifestCannotPinIsRefusedForWhatIsMissing) {
    struct Case {
        std::string name;
        std::function<void(TC::Manifest&)> arrange;
        ContextKind expected;
        // Empty when the refusal is not about one particular file.
        std::string path;
    };
    const std::vector<Case> cases = {
        {"a row the build could not measure",
         [](TC::Manifest& m) {
             for (auto& [variant, pins] : m.variantPins) pins["lib/wine/i386-windows/ntdll.dll"] = "";
         },
         ContextKind::invalidSource, "lib/wine/i386-windows/ntdll.dll"},
        {"an upper-case row",
         [](TC::Manifest& m) {
             for (auto& [variant, pins] : m.variantPins)
                 for (auto& c : pins["bin/wineserver"]) c = static_cast<char>(std::toupper(c));
         },
         ContextKind::invalidSource, "bin/wineserver"},
        {"no measured update", [](TC::Manifest& m) { m.componentSHA256.clear(); }, ContextKind::invalidComponent, ""},
    };
    for (const auto& c : cases) {
        ThreadContextScene t;
        c.arrange(t.manifest);
        // Written out instead of using threadContextFailure because the message text is checked as
        // well as the kind and path.
        try {
            TC::verifySource(t.source, TC::Variant::base, t.manifest);
            ADD_FAILURE() << c.name << ": verified";
        } catch (const LauncherThreadContextError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name;
            EXPECT_EQ(error.path(), c.path) << c.name;
            EXPECT_EQ(std::string(error.what()).find("updated"), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

TEST_F(ThreadContext, TheTreeRulesJudgeEveryKindOfLink) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
        bool passes;
    };
    // An absolute link is refused even though its target lies inside the engine. From share,
    // ../../../x climbs past the engine and Runtime to the fixture root, while ../bin/wine stays
    // inside and ends at a regular file, so it alone passes. The FIFO stands for entries that are
    // neither file, folder nor link.
    const std::vector<Case> cases = {
        {"absolute", [](const fs::path& e) { fs::create_symlink(e / "bin/wine", e / "share/abs"); }, false},
        {"dangling", [](const fs::path& e) { fs::create_symlink("missing", e / "share/dangling"); }, false},
        {"escaping", [](const fs::path& e) { fs::create_symlink("../../../x", e / "share/out"); }, false},
        {"to a folder", [](const fs::path& e) { fs::create_symlink("../lib", e / "share/lib"); }, false},
        {"FIFO", [](const fs::path& e) { ASSERT_EQ(::mkfifo((e / "share/pipe").c_str(), 0644), 0); }, false},
        {"relative to a file", [](const fs::path& e) { fs::create_symlink("../bin/wine", e / "share/wine-link"); }, true},
    };
    for (const auto& c : cases) {
        ThreadContextScene t;
        c.plant(t.source);
        if (c.passes) {
            EXPECT_NO_THROW(TC::verifySource(t.source, TC::Variant::base, t.manifest)) << c.name;
        } else {
            EXPECT_EQ(threadContextFailure([&] { TC::verifySource(t.source, TC::Variant::base, t.manifest); }), ContextKind::unsafeLocation)
                << c.name;
            // Preparation has to apply the same tree rules as verifySource, so a bad entry is
            // refused before a destination appears.
            EXPECT_EQ(threadContextFailure([&] { t.make(); }), ContextKind::unsafeLocation) << c.name;
            EXPECT_FALSE(fs::exists(t.destination)) << c.name;
        }
    }
}

TEST_F(ThreadContext, ASourceChangedMidRunPublishesNothing) {
    for (const char* boundary : {"launcherThreadContext.cloned", "launcherThreadContext.receipt"}) {
        ThreadContextScene t;
        // The hook adds a file to the source, not to the copy in progress, at the chosen step.
        // Expecting changedClone at the receipt step too means the source must still be compared
        // after the clone is complete.
        StepBoundary::setHookForTesting([&](std::string_view reached) {
            if (reached == boundary) t.fixture.dir().write("Runtime/LauncherRuntime-11-cp28/share/added", "x");
        });
        EXPECT_EQ(threadContextFailure([&] { t.make(); }), ContextKind::changedClone) << boundary;
        StepBoundary::setHookForTesting({});
        EXPECT_FALSE(fs::exists(t.destination));
        EXPECT_TRUE(t.noStaging());
    }
}

TEST_F(ThreadContext, ReceiptsAreBoundedAndExact) {
    make();
    const fs::path receipt = destination / TC::receiptName;
    const std::string text = test::slurp(receipt);
    // The receipt is searched as raw text, where its JSON writes each slash as an escaped slash.
    EXPECT_NE(text.find("lib\\/wine\\/x86_64-unix\\/ntdll.so"), std::string::npos);
    // 65,536 bytes is the largest accepted size, so one byte more must fail.
    for (const auto& [bytes, passes] : std::vector<std::pair<size_t, bool>>{{65'536, true}, {65'537, false}}) {
        std::string padded = text;
        // Spaces before the closing brace keep the JSON meaning the same while bringing the file
        // to exactly the wanted size. The original text must be shorter than that, since the
        // subtraction is unsigned. Each round pads the original text, not the previous result.
        padded.insert(padded.rfind('}'), std::string(bytes - text.size(), ' '));
        fixture.dir().write(fs::relative(receipt, fixture.root()), padded);
        const auto got = threadContextFailure([&] { TC::verify(destination, TC::Variant::base, manifest, manifest); });
        if (passes) EXPECT_EQ(got, std::nullopt) << bytes;
        else EXPECT_EQ(got, ContextKind::invalidReceipt) << bytes;
    }
    // Decoding fails with its own exception type, which threadContextFailure would not catch.
    EXPECT_THROW(TC::decodeReceipt(R"({"schemaVersion":1,"componentVersion":"x","variant":"gone","sourcePins":{},"runtimePins":{}})"),
                 DecodingError);
}

TEST_F(ThreadContext, OfTwoProcessesRacingOneCopyExactlyOnePublishes) {
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each child drops a gate file and waits until it sees two, for at most 200 times 20
            // ms, or 4 seconds. Without this meeting point one child could publish before the
            // other began, and the late one would merely verify the finished copy and also exit
            // with 0.
            StepBoundary::setHookForTesting([&](std::string_view boundary) {
                if (boundary != "launcherThreadContext.cloned") return;
                std::ofstream(fixture.root() / ("gate-" + std::to_string(::getpid()))) << "";
                for (int n = 0; n < 200 && test::entriesStartingWith(fixture.root(), "gate-").size() < 2; ++n)
                    ::usleep(20'000);
            });
            // Exit code 0 means success, 1 a lost race and 2 some other refusal. _exit skips
            // destructors, so a child does not tear down the scene it shares on disk with its
            // sibling and parent.
            const auto got = threadContextFailure([&] { make(); });
            ::_exit(!got ? 0 : *got == ContextKind::publishFailed ? 1 : 2);
        }
        children.push_back(pid);
    }
    std::vector<int> exits;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        exits.push_back(WEXITSTATUS(status));
    }
    // Either child may win, so the codes are sorted before they are compared.
    std::sort(exits.begin(), exits.end());
    EXPECT_EQ(exits, (std::vector<int>{0, 1}));
    EXPECT_NO_THROW(TC::verify(destination, TC::Variant::base, manifest, manifest));
    // The loser must have removed its staging folder as well.
    EXPECT_TRUE(noStaging());
}

} // namespace
} // namespace kw

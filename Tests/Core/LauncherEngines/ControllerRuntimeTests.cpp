/*
 * Exercises controller runtime verification against real folders on disk: sources, clones and
 * receipts that match the manifest are accepted, and altered ones are refused with a particular
 * error kind and path. Scene supplies the engine tree and, on request, the clone beside it. The
 * table test alters one thing in a fresh Scene, then passes the check through failure, which turns
 * a thrown error into values to compare. The last test covers receipt decoding by itself, without
 * a clone.
 */
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "Platform/FolderCopy.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace CR = ControllerRuntime;
using Kind = ControllerRuntimeError::Kind;
using Variant = CR::Variant;
using test::LauncherEngineFixture;

// Gives the kind of the ControllerRuntimeError that body throws, or nullopt if it returns
// normally. Other exception types pass through to the test. The path is written only when an error
// is caught, so the caller's string otherwise keeps its earlier value.
std::optional<Kind> failure(const std::function<void()>& body, std::string* path = nullptr) {
    try {
        body();
    } catch (const ControllerRuntimeError& error) {
        if (path) *path = error.path();
        return error.kind();
    }
    return std::nullopt;
}

// Members initialize in declaration order, and manifest, manifests and both paths read fixture, so
// fixture has to stay first.
struct Scene {
    LauncherEngineFixture fixture;
    CR::Manifest manifest = fixture.controllerManifest();
    CR::Manifests manifests{manifest, fixture.threadContextManifest()};
    fs::path source = fixture.root() / "Runtime/LauncherRuntime-11-cp28";
    fs::path clone = fixture.root() / "Runtime/LauncherRuntime-11-cp28-controller1";
    const CR::Identity base{Variant::base, false};

    Scene() { LauncherEngineFixture::writeEngine(source); }

    // A clone laid out by hand as the builder lays it out.
    void makeClone() {
        // The copy comes first so that the delivered files written below replace its stock ones.
        // ASSERT_EQ leaves a function with a plain return, so makeClone has to stay void.
        ASSERT_EQ(platform::copyFolder(source, clone).exitCode, 0);
        auto delivered = LauncherEngineFixture::delivered();
        for (const char* path : {CR::winebusPath, CR::sdlPath}) {
            // The source may hold no folder for the SDL library, since verifySource refuses a
            // source that carries it. Where the folder exists already, this does nothing.
            fs::create_directories((clone / path).parent_path());
            writeFileAtomically(clone / path, delivered[path]);
        }
        writeFileAtomically(clone / CR::receiptName, CR::encode(CR::expectedReceipt(base, manifest)));
    }
};
// Tests reach Scene's members directly through this base, and GoogleTest builds a new one for each
// test.
struct Controller : Scene, ::testing::Test {};

TEST_F(Controller, ASourceAndItsCloneVerifyAndShareAnIdentity) {
    EXPECT_EQ(CR::verifySource(source, base, manifests).wineBinary, source / "bin/wine");
    makeClone();
    EXPECT_EQ(CR::verify(clone, base, manifest).wineBinary, clone / "bin/wine");
    EXPECT_NO_THROW(CR::authenticateContext(clone, base, fixture.threadContextManifest()));
    // This test creates no such folder; the runtime is only a set of paths for originalRoot to
    // work from.
    const WineRuntime tc1{WineRuntime::Kind::wine, fixture.root() / "Runtime/LauncherRuntime-11-cp28-tc1-controller1/bin",
                          fixture.root() / "Runtime/LauncherRuntime-11-cp28-tc1-controller1/bin/wine"};
    // Only the "-controller1" ending goes; "-tc1" stays, because the source of such a clone is
    // itself a thread-context engine.
    EXPECT_EQ(CR::originalRoot(tc1), fixture.root() / "Runtime/LauncherRuntime-11-cp28-tc1");
    EXPECT_EQ(CR::originalRoot(CR::verify(clone, base, manifest)), source);
    EXPECT_EQ(CR::Identity::all().size(), 8u);
    // Checking one position as well as the count catches a reordering of the list that leaves its
    // size at 8.
    EXPECT_EQ(CR::Identity::all()[3], (CR::Identity{Variant::notifications, true}));
}

TEST_F(Controller, RefusesSourcesAndClonesThatAreNotWhatTheManifestSays) {
    // arrange prepares the Scene outside failure, while check runs inside it, so only an error
    // from check counts as the refusal. An empty path means that the error names no file.
    struct Case {
        std::string name;
        std::function<void(Scene&)> arrange;
        std::function<void(Scene&)> check;
        Kind expected;
        std::string path;
    };
    const auto verifyClone = [](Scene& s) { CR::verify(s.clone, s.base, s.manifest); };
    const auto verifySource = [](Scene& s) { CR::verifySource(s.source, s.base, s.manifests); };
    const std::vector<Case> cases = {
        {"no shipped manifest", [](Scene& s) { s.manifests.current.reset(); }, verifySource, Kind::unavailable, ""},
        {"source already carries SDL", [](Scene& s) { s.fixture.dir().write("Runtime/LauncherRuntime-11-cp28/lib/external/libSDL2-2.0.0.dylib", "x"); },
         verifySource, Kind::invalidSource, CR::sdlPath},
        {"plain engine for a thread-context identity", [](Scene&) {},
         [](Scene& s) { CR::verifySource(s.source, {Variant::base, true}, s.manifests); }, Kind::invalidSource,
         "lib/wine/x86_64-unix/ntdll.so"},
        {"clone kept the stock winebus", [](Scene& s) { s.makeClone(); s.fixture.dir().write("Runtime/LauncherRuntime-11-cp28-controller1/lib/wine/x86_64-unix/winebus.so", "winebus stock"); },
         verifyClone, Kind::invalidSource, CR::winebusPath},
        {"receipt in upper case", [](Scene& s) {
             s.makeClone();
             auto receipt = CR::expectedReceipt(s.base, s.manifest);
             // The digest keeps its value and changes only in letter case, so the refusal shows
             // that equal hex is not enough: the spelling has to match too.
             for (auto& c : receipt.sourcePins["bin/wine"]) c = static_cast<char>(std::toupper(c));
             writeFileAtomically(s.clone / CR::receiptName, CR::encode(receipt)); },
         verifyClone, Kind::invalidReceipt, ""},
        {"payloads swapped", [](Scene& s) {
             s.makeClone();
             auto receipt = CR::expectedReceipt(s.base, s.manifest);
             // Both entries stay intact and only their order differs, which makes the order of
             // payloads part of what a receipt must match.
             std::swap(receipt.payloads[0], receipt.payloads[1]);
             writeFileAtomically(s.clone / CR::receiptName, CR::encode(receipt)); },
         verifyClone, Kind::invalidReceipt, ""},
        {"receipt of 65,536 bytes", [](Scene& s) {
             s.makeClone();
             std::string text = CR::encode(CR::expectedReceipt(s.base, s.manifest));
             // Spaces before the outermost closing brace keep the JSON valid and its content
             // equal, so only the length can cause the refusal. A receipt of 1,000 bytes would
             // gain 64,536 spaces. The encoded text must not exceed 65,536 bytes, or the unsigned
             // subtraction wraps.
             text.insert(text.rfind('}'), std::string(65'536 - text.size(), ' '));
             writeFileAtomically(s.clone / CR::receiptName, text); },
         verifyClone, Kind::invalidReceipt, ""},
        {"absolute link inside", [](Scene& s) { s.makeClone(); fs::create_symlink("/etc/passwd", s.clone / "share/x"); },
         verifyClone, Kind::unsafeLocation, ""},
        {"FIFO inside", [](Scene& s) { s.makeClone(); ::mkfifo((s.clone / "share/p").c_str(), 0644); },
         verifyClone, Kind::unsafeLocation, ""},
    };
    for (const auto& c : cases) {
        // Each case alters files on disk, so it gets its own Scene and leaves nothing behind for
        // the next.
        Scene s;
        c.arrange(s);
        std::string path;
        // A check that throws nothing gives nullopt, which equals no Kind, so the case fails here
        // even when its expected path is empty.
        EXPECT_EQ(failure([&] { c.check(s); }, &path), c.expected) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
    // A receipt that is itself a link is refused by the confinement check.
    Scene s;
    s.makeClone();
    fs::rename(s.clone / CR::receiptName, s.clone / "receipt");
    // The link is relative and leads to the renamed receipt in the same folder, so the right
    // content is still readable through it. The error is a DeliveryError, which failure does not
    // catch, hence the direct EXPECT_THROW.
    fs::create_symlink("receipt", s.clone / CR::receiptName);
    EXPECT_THROW(CR::verify(s.clone, s.base, s.manifest), LauncherComponentDelivery::DeliveryError);
}

TEST(ControllerRuntimeReceipt, DecodesUnknownKeysAndRefusesUnknownVariants) {
    LauncherEngineFixture fixture;
    const auto manifest = fixture.controllerManifest();
    const auto receipt = CR::expectedReceipt({Variant::notificationFilesystem, true}, manifest);
    auto json = CR::encode(receipt);
    EXPECT_EQ(CR::decodeReceipt(json), receipt);
    // Position 1 is just after the opening brace, so the text becomes {"extra":1, followed by the
    // original members. This relies on encode putting nothing before the brace.
    json.insert(1, "\"extra\":1,");
    EXPECT_EQ(CR::decodeReceipt(json), receipt);
    EXPECT_THROW(CR::decodeReceipt(R"({"schemaVersion":1,"componentVersion":"controller-1","identity":{"variant":"other","threadContext":false},"sourcePins":{},"payloads":[]})"),
                 DecodingError);
}

} // namespace
} // namespace kw

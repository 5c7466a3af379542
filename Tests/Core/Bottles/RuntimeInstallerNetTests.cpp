/*
 * Runs wine tarball installs end to end against a local HTTPS server and checks the returned
 * runtime, the error kind and what is left on disk. A typical test packs a small tree with
 * archive(), announces it with publish() and calls install(), which hands the fixture's services
 * and line handler to the installer. publish() has to come first, since it puts up both the asset
 * bodies and the feed that leads to them; a second publish() plays a later state of the release.
 * One fixture keeps its support folder between installs, which is how caching and replacement are
 * tested.
 */
#include "Bottles/BottleMetadata.hpp"
#include "Bottles/RuntimeInstaller.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A release feed on the local HTTPS server, with archives made by tar at test time.
struct ReleaseFixture {
    // Members are destroyed in reverse order, so the support root and the server outlive the
    // services, whose transport comes from that server.
    test::TempSupportRoot support{"runtime-net"};
    test::HttpsServer server;
    TempDir work{"release"};
    RuntimeInstaller::Services services;
    std::vector<std::string> lines;
    // The handler captures this, so the fixture has to stay where it was built: a copy's handler
    // would still write into the first object's lines.
    RuntimeInstaller::LineHandler onLine = [this](const std::string& line) { lines.push_back(line); };
    int archives = 0;

    ReleaseFixture() {
        // The path must match the one publish() serves and the one the endless-listing test
        // routes; otherwise the installer asks for a feed that was never put up.
        services.releaseFeedURL = server.url("/repos/Quenby/macOS_Wine_builds/releases/latest");
        services.transport = server.transport();
        // Nothing creates this file in the fresh work folder, and the installs below are still
        // expected to succeed with it.
        services.xattrTool = work / "no-xattr-here";
        // By default no bottle counts as running, so a reinstall may replace a build. The swap
        // test puts its own answer here.
        services.isBottleActive = [](const Bottle&) { return false; };
    }

    // A build folder "top" holding bin/wine and a marker file, plus what `extra` adds to it, packed
    // with `tarArguments` (before the member list) and `members`.
    std::string archive(const std::string& marker, const std::function<void(const fs::path&)>& extra = {},
                        std::vector<std::string> tarArguments = {}, std::vector<std::string> members = {"top"}) {
        // The counter goes up before use, so the first call works in tree1 and the second in
        // tree2. Several archives in one test therefore never share files.
        const fs::path tree = work / ("tree" + std::to_string(++archives));
        work.write(tree / "top/bin/wine", "#!/bin/sh\nexit 0\n");
        // tar records the mode, so the wine program is still executable once unpacked.
        fs::permissions(tree / "top/bin/wine", fs::perms::owner_all);
        work.write(tree / "top/marker", marker);
        // Runs after the default files exist and before tar reads them, so a callback can move or
        // delete them as well as add to them.
        if (extra) extra(tree);
        const fs::path out = tree / "out.tar.xz";
        // With -C the member names are relative to the tree, so entries start with "top/" and not
        // with the temporary path. The output file lies beside top, so the archive does not pack
        // itself.
        std::vector<std::string> arguments{"-cJf", out.string(), "-C", tree.string()};
        arguments.insert(arguments.end(), tarArguments.begin(), tarArguments.end());
        arguments.insert(arguments.end(), members.begin(), members.end());
        const auto result = ShellRunner::run("/usr/bin/tar", arguments);
        // An ASSERT would not compile here, because it returns without a value and this function
        // returns a string. The failure is recorded and the bytes are read all the same.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return test::slurp(out);
    }

    struct Asset {
        // With two arguments the digest stays empty and publish() works out the right one. A third
        // argument is announced just as given, which lets a test publish a false digest.
        Asset(std::string name, std::string bytes, std::optional<std::string> digest = std::nullopt)
            : name(std::move(name)), bytes(std::move(bytes)), digest(std::move(digest)) {}
        std::string name;
        std::string bytes;
        std::optional<std::string> digest; // default: "sha256:" + the bytes' digest
        // When false, the feed item has no digest key at all. That is a different case from a
        // wrong digest: the tests expect missingDigest for the one and digestMismatch for the
        // other.
        bool withDigest = true;
    };

    void publish(const std::string& tag, const std::vector<Asset>& assets) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& asset : assets) {
            // The list's size is read before the item is added, so the first asset gets
            // /download/0/ and the fourth /download/3/. The index keeps the hit counts of assets
            // apart even if their names are equal.
            const std::string path = "/download/" + std::to_string(list.size()) + "/" + asset.name;
            server.serve(path, asset.bytes);
            // The announced size is 1 whatever the real length, so an installer that held the
            // download to this number would fail these tests.
            nlohmann::json item{{"name", asset.name}, {"browser_download_url", server.url(path)}, {"size", 1}};
            if (asset.withDigest) item["digest"] = asset.digest.value_or("sha256:" + sha256::hex(asset.bytes));
            list.push_back(item);
        }
        server.serve("/repos/Quenby/macOS_Wine_builds/releases/latest",
                     nlohmann::json{{"tag_name", tag}, {"assets", list}, {"draft", false}}.dump());
    }

    // Takes the asset's position in the publish() list and its exact name, since the two together
    // form the path whose requests are counted.
    int downloads(size_t index, const std::string& name) const {
        return server.hits("/download/" + std::to_string(index) + "/" + name);
    }

    // Entries of the Runtime folder, names only, sorted.
    std::vector<std::string> runtimeEntries() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code, a missing Runtime folder gives an end iterator and not an
        // exception, so an empty result means that the folder is absent or has no entries.
        for (const auto& entry : fs::directory_iterator(support / "Runtime", ec))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no set order, and callers compare the whole vector.
        std::sort(names.begin(), names.end());
        return names;
    }

    WineRuntime install() { return RuntimeInstaller::install(RuntimeInstaller::Method::wineTarball, onLine, services); }
};

const std::string develName = "wine-devel-9.9-osx64.tar.xz";

TEST(RuntimeInstallerNetTests, InstallsTheChannelsArchiveAndReturnsIt) {
    ReleaseFixture f;
    const std::string build = f.archive("first");
    // Three near misses stand before the right asset: another channel, another compression and
    // another letter case. Two of them carry the same bytes as the right one, so the marker could
    // not show a wrong pick; the download counts at indexes 1, 2 and 3 do.
    f.publish("v9.9", {{"wine-stable-9.9-osx64.tar.xz", f.archive("stable")},
                       {"wine-devel-9.9-osx64.tar.gz", build},
                       {"WINE-DEVEL-9.9-osx64.tar.xz", build},
                       {develName, build}});

    const WineRuntime runtime = f.install();

    const fs::path installed = f.support / "Runtime/wine-devel-v9.9";
    // The folder name joins channel and tag, here "wine-devel-" and "v9.9", and the archive's
    // top/bin/wine ends up as bin/wine directly below it.
    EXPECT_EQ(runtime, (WineRuntime{WineRuntime::Kind::wine, installed / "bin", installed / "bin/wine"}));
    EXPECT_EQ(test::slurp(installed / "marker"), "first"); // the top-level folder is dropped
    EXPECT_EQ(f.runtimeEntries(), std::vector<std::string>{"wine-devel-v9.9"});
    EXPECT_EQ(test::slurp(f.support / "Downloads" / develName), build);
    EXPECT_EQ(f.downloads(3, develName), 1);
    EXPECT_EQ(f.downloads(1, "wine-devel-9.9-osx64.tar.gz") + f.downloads(2, "WINE-DEVEL-9.9-osx64.tar.xz"), 0);
    EXPECT_NE(std::find(f.lines.begin(), f.lines.end(), "==> Latest: v9.9 \u2014 " + develName), f.lines.end());

    // Installing the same release again uses the verified cached archive.
    f.install();
    EXPECT_EQ(f.downloads(3, develName), 1);
    EXPECT_EQ(f.runtimeEntries(), std::vector<std::string>{"wine-devel-v9.9"});
}

TEST(RuntimeInstallerNetTests, ReinstallSwapsInTheNewBuildUnlessABottleRunsOnIt) {
    ReleaseFixture f;
    f.publish("v9.9", {{develName, f.archive("first")}});
    f.install();
    const fs::path installed = f.support / "Runtime/wine-devel-v9.9";

    // A bottle bound to that build, initialised.
    const fs::path prefix = f.support / "Bottles/main";
    fs::create_directories(prefix / "drive_c");
    f.work.write(prefix / "system.reg", "");
    // The binding is the path of the wine program inside the installed build. It has to name that
    // very folder, or the installer would have no reason to link the bottle with the build being
    // replaced.
    f.work.write(prefix / "kestrelwick.json",
                 BottleMetadata{(installed / "bin/wine").string(), "2026-12-13T18:00:00Z", std::nullopt}.encode());

    // Rebuilt under the same name: the stale cached copy fails its digest and is fetched again.
    f.publish("v9.9", {{develName, f.archive("second")}});
    f.services.isBottleActive = [](const Bottle& bottle) { return bottle.name == "main"; };
    try {
        f.install();
        // FAIL returns from the test and throws nothing, so the handler below cannot mistake it
        // for the expected refusal.
        FAIL() << "replaced a runtime under a running bottle";
    } catch (const RuntimeInstallerError& error) {
        EXPECT_EQ(error.kind(), RuntimeInstallerError::Kind::runtimeInUse);
        EXPECT_EQ(error.bottleName(), "main");
    }
    // The refusal has to leave the old build whole, although the new archive was already
    // published.
    EXPECT_EQ(test::slurp(installed / "marker"), "first");
    EXPECT_EQ(f.runtimeEntries(), std::vector<std::string>{"wine-devel-v9.9"}); // the staging folder is gone

    // Only the activity answer changes before the retry. That the same release now installs shows
    // that the running bottle was what held it back.
    f.services.isBottleActive = [](const Bottle&) { return false; };
    f.install();
    EXPECT_EQ(test::slurp(installed / "marker"), "second");
    EXPECT_EQ(f.runtimeEntries(), std::vector<std::string>{"wine-devel-v9.9"});
}

// The provider ships application bundles; the runtime inside the bundle is the one returned, even
// when an earlier runtime folder sorts first.
TEST(RuntimeInstallerNetTests, ReturnsTheRuntimeInsideAnInstalledBundle) {
    ReleaseFixture f;
    // A second usable runtime is put in place before the install, so that a search of the whole
    // Runtime folder has something else to find.
    f.work.write(f.support / "Runtime/zzz-other/bin/wine", "#!/bin/sh\n");
    fs::permissions(f.support / "Runtime/zzz-other/bin/wine", fs::perms::owner_all);
    const std::string bundle = f.archive("bundle", [](const fs::path& tree) {
        // The target folder is made first because rename does not create parents. The final remove
        // works because the rename has emptied top/bin; fs::remove fails on a folder that still
        // has entries.
        const fs::path bin = tree / "top/Contents/Resources/wine/bin";
        fs::create_directories(bin);
        fs::rename(tree / "top/bin/wine", bin / "wine64");
        fs::remove(tree / "top/bin");
    });
    f.publish("v10.0", {{develName, bundle}});

    const WineRuntime runtime = f.install();
    const fs::path bin = f.support / "Runtime/wine-devel-v10.0/Contents/Resources/wine/bin";
    EXPECT_EQ(runtime, (WineRuntime{WineRuntime::Kind::wine, bin, bin / "wine64"}));
    // Calling front() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(WineRuntime::allCandidates().empty());
    EXPECT_NE(WineRuntime::allCandidates().front(), runtime); // discovery alone would have said another

    // A build with no wine program in it is reported, not replaced by another runtime.
    f.publish("v10.1", {{develName, f.archive("empty", [](const fs::path& tree) { fs::remove_all(tree / "top/bin"); })}});
    try {
        f.install();
        FAIL() << "returned a runtime it did not install";
    } catch (const RuntimeInstallerError& error) {
        // At this point v10.0 and zzz-other both hold a wine program, so an installer that fell
        // back on any runtime it could find would have returned one of them.
        EXPECT_EQ(error.kind(), RuntimeInstallerError::Kind::installFailedAfterSetup);
    }
}

TEST(RuntimeInstallerNetTests, ReleaseWithoutTheChannelWritesNothing) {
    ReleaseFixture f;
    f.publish("v9.9", {{"wine-stable-9.9-osx64.tar.xz", f.archive("stable")}});
    try {
        f.install();
        FAIL() << "expected assetNotFound";
    } catch (const RuntimeInstallerError& error) {
        EXPECT_EQ(error.description(), "Could not find a downloadable asset for wine-devel (release v9.9).");
    }
    // The folders must be absent, not just empty: nothing may be created before an asset has been
    // chosen.
    EXPECT_FALSE(fs::exists(f.support / "Downloads"));
    EXPECT_FALSE(fs::exists(f.support / "Runtime"));
}

// A release listing without end is read no further than its bound: the install ends with a sentence
// and writes nothing, instead of filling the memory until the server gives up.
TEST(RuntimeInstallerNetTests, AListingWithoutEndEndsTheInstall) {
    ReleaseFixture f;
    test::HttpsServer::Response endless;
    // The bound named in the expected message, 4194304 bytes, equals 64 bodies of this size.
    endless.body = std::string(64 * 1024, '[');
    endless.endless = true;
    f.server.route("/repos/Quenby/macOS_Wine_builds/releases/latest", endless);
    // The lambda tells its outcomes apart by number: 0 for the expected sentence, 1 for an install
    // that went through and 2 for some other error. The watchdog keeps a read that never ends from
    // hanging the test run.
    EXPECT_EQ(test::exitCodeUnderBoundedWatchdog([&] {
                  try {
                      f.install();
                      return 1;
                  } catch (const std::exception& error) {
                      const std::string text = error.what();
                      return text.find("the response is larger than 4194304 bytes") != std::string::npos ? 0 : 2;
                  }
              }),
              0);
    EXPECT_FALSE(fs::exists(f.support / "Runtime"));
}

// The listing is judged line by line as tar prints it, so a runtime whose listing is longer than
// the runner keeps of a program's output installs like any other.
TEST(RuntimeInstallerNetTests, ListingLongerThanTheKeptOutputIsJudgedWhole) {
    ReleaseFixture f;
    // Each listed file takes "top/share/" (10 characters), this name (100), one to four digits and
    // a line end. Over 9000 files that is more than 1,000,000 characters of listing.
    const std::string name(100, 'n');
    const auto bytes = f.archive("many", [&name](const fs::path& tree) {
        fs::create_directories(tree / "top/share");
        for (int i = 0; i < 9000; ++i) std::ofstream(tree / "top/share" / (name + std::to_string(i)));
    });
    f.publish("v9.9", {{develName, bytes}});
    // This entry point takes the channel's name and returns the installed folder, where install()
    // returns a WineRuntime.
    const fs::path installed = RuntimeInstaller::installWineTarball("wine-devel", f.onLine, f.services);
    EXPECT_EQ(test::slurp(installed / "marker"), "many");
    // 8999 is the highest number the loop makes, so files from its end were unpacked too.
    EXPECT_TRUE(fs::exists(installed / "share" / (name + "8999")));
}

// Nothing the release or the archive says may place files outside Downloads and the runtime's folder,
// and nothing unverified is unpacked.
TEST(RuntimeInstallerNetTests, HostileOrUnverifiedReleasesAreRefused) {
    using Kind = RuntimeInstallerError::Kind;
    // The path is copied before the temporary folder goes away. It serves as the target of the
    // absolute entry and is checked again after every case.
    const fs::path outside = fs::path(test::TempDir("outside").path()); // removed again at once
    // The archive is made by a callback because it needs the work folder of a fixture that exists
    // only inside the loop. The asset is made by another, so a case can vary the digest and leave
    // the bytes alone.
    struct Case {
        const char* name;
        std::string tag;
        std::string assetName;
        std::function<std::string(ReleaseFixture&)> bytes;
        std::function<ReleaseFixture::Asset(std::string, std::string)> asset;
        Kind kind;
        bool downloaded; // whether the archive was fetched before the refusal
    };
    const auto plain = [](ReleaseFixture& f) { return f.archive("ok"); };
    // No digest is given, so publish() announces the right one. The archive cases thus get past
    // the digest check and have to be refused for their contents.
    const auto withDigest = [](std::string name, std::string bytes) {
        return ReleaseFixture::Asset{std::move(name), std::move(bytes)};
    };
    // The rows show the order of the checks. A bad tag, a bad asset name or an unusable digest is
    // refused before any download; a digest mismatch or a bad archive can only show once the bytes
    // have arrived.
    const Case cases[] = {
        {"tag climbing out of Runtime", "../../escape", develName, plain, withDigest, Kind::unsafeReleaseName, false},
        {"tag naming a subfolder", "v9/9", develName, plain, withDigest, Kind::unsafeReleaseName, false},
        {"asset name climbing out of Downloads", "v9.9", "../../wine-devel-9.9.tar.xz", plain, withDigest,
         Kind::unsafeReleaseName, false},
        {"no digest", "v9.9", develName, plain,
         [](std::string name, std::string bytes) {
             ReleaseFixture::Asset asset{std::move(name), std::move(bytes)};
             asset.withDigest = false;
             return asset;
         },
         Kind::missingDigest, false},
        {"digest of another kind", "v9.9", develName, plain,
         [](std::string name, std::string bytes) {
             // The length fits a SHA-512 digest, yet the expected kind is missingDigest: a digest
             // of another algorithm counts as none.
             return ReleaseFixture::Asset{std::move(name), std::move(bytes), "sha512:" + std::string(128, 'a')};
         },
         Kind::missingDigest, false},
        {"wrong digest", "v9.9", develName, plain,
         [](std::string name, std::string bytes) {
             // Prefix and length fit a SHA-256 digest, so it is accepted as one and fails only
             // when compared with the downloaded bytes.
             return ReleaseFixture::Asset{std::move(name), std::move(bytes), "sha256:" + std::string(64, '0')};
         },
         Kind::digestMismatch, true},
        {"entry ../x", "v9.9", develName,
         [](ReleaseFixture& f) {
             // The transform renames top/marker to ../x while packing, and -P stops tar from
             // stripping the leading "../". Without -P the entry under test would not be in the
             // archive.
             return f.archive("ok", {}, {"-P", "--transform", "s,^top/marker,../x,"}, {"top/bin/wine", "top/marker"});
         },
         withDigest, Kind::unsafeArchiveEntry, true},
        {"absolute entry", "v9.9", develName,
         [&outside](ReleaseFixture& f) {
             // Commas delimit the expression because the path put into it is full of slashes.
             return f.archive("ok", {}, {"-P", "--transform", "s,^top/marker," + (outside / "x").string() + ","},
                              {"top/bin/wine", "top/marker"});
         },
         withDigest, Kind::unsafeArchiveEntry, true},
        {"symbolic link escaping", "v9.9", develName,
         [](ReleaseFixture& f) {
             // Once the top folder is dropped, the link sits in bin. One step up is the runtime's
             // folder, two is Runtime and three is the support folder.
             return f.archive("ok", [](const fs::path& tree) { fs::create_symlink("../../..", tree / "top/bin/up"); });
         },
         withDigest, Kind::unsafeArchiveEntry, true},
        {"chain of links out through an earlier link", "v9.9", develName,
         [](ReleaseFixture& f) {
             return f.archive("ok", [](const fs::path& tree) {
                 fs::create_directories(tree / "top/d");
                 fs::create_symlink("..", tree / "top/d/up");
                 // Read as text, this goes six names down and three up and so stays inside. On
                 // disk d/up leads back to top, so the three pairs go nowhere and the last three
                 // steps climb out of the build.
                 fs::create_symlink("d/up/d/up/d/up/../../..", tree / "top/root");
                 fs::create_directories(tree / "top/bin");
                 // Taken alone this target also reads as a path inside the build; it leaves only
                 // because root is itself a link.
                 fs::create_symlink("../root/etc/passwd", tree / "top/bin/x");
             });
         },
         withDigest, Kind::unsafeArchiveEntry, true},
        {"not an archive", "v9.9", develName, [](ReleaseFixture&) { return std::string("not xz at all"); },
         withDigest, Kind::extractionFailed, true},
    };
    // Every case gets its own fixture, so a file left by one cannot hide or cause a failure in the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFixture f;
        f.publish(c.tag, {c.asset(c.assetName, c.bytes(f))});
        try {
            f.install();
            // Unlike FAIL, this does not return, so the checks below and the remaining cases still
            // run.
            ADD_FAILURE() << "installed";
        } catch (const RuntimeInstallerError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.description();
        }
        EXPECT_EQ(f.downloads(0, c.assetName) > 0, c.downloaded);
        // No archive kept, nothing unpacked or published, nothing written beside the support folder.
        std::error_code ec;
        // On a missing folder is_empty sets the error code and returns false, so the second half
        // is what accepts a Downloads folder that was never made.
        EXPECT_TRUE(fs::is_empty(f.support / "Downloads", ec) || !fs::exists(f.support / "Downloads"));
        EXPECT_EQ(f.runtimeEntries(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(f.support.path().parent_path() / "x"));
        EXPECT_FALSE(fs::exists(outside / "x"));
    }
}

} // namespace
} // namespace kw

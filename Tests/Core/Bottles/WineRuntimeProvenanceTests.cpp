/*
 * Exercises the verifier that decides whether a Wine runtime counts as an upstream build, from the
 * text of its receipt up to running its wine program. The first tests work on receipts in memory,
 * starting from validReceipt and breaking one thing at a time. The later ones build small script
 * runtimes in a temporary folder, so that real sizes, digests, permissions and exit codes are
 * checked. Each script records its calls, which lets a test prove both that a bad runtime was
 * refused before its wine ran and that a cached answer was reused.
 */
#include "Bottles/WineRuntimeProvenanceVerifier.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/SHA256.hpp"
#include "Wine/WineRuntime.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace Verifier = WineRuntimeProvenanceVerifier;
using Failure = WineRuntimeProvenanceFailure;
using test::slurp;
using test::TempDir;

// Exactly 40 hexadecimal digits, the length of a Git SHA-1 commit, and below it 64, the length of
// a SHA-256 digest. Both contain letters, so a comparison that ignores case can be told from an
// exact one.
const std::string commit40 = "0123456789abcdef0123456789abcdef01234567";
const std::string digest64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The unnamed stream closes at the end of its statement, so the whole text is in the file before
// the mode changes. owner_all includes the execute bit, which a script needs to be started
// directly.
void writeRuntimeScript(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
    fs::permissions(file, fs::perms::owner_all);
}

// A receipt that passes every content rule.
WineRuntimeReceipt validReceipt() {
    // Only distribution is set here and sourceBuild stays empty, because a receipt must name
    // exactly one origin. Tests that switch to a source build have to reset distribution as well.
    // The file entries describe nothing on disk, which is enough for the metadata rules but not
    // for classify.
    WineRuntimeReceipt receipt;
    receipt.runtimeIdentifier = "halvorn-wine-11.0";
    receipt.reportedWineVersion = "wine-11.0";
    receipt.licenseIdentifier = "LGPL-2.1-or-later";
    receipt.source = {"https://gitlab.winehq.org/wine/wine", commit40,
                      "https://gitlab.winehq.org/wine/wine/-/archive/wine-11.0/wine-wine-11.0.tar.gz", digest64};
    receipt.build = {"https://example.org/recipes/wine.sh", commit40, digest64, "clang-17", "macosx14",
                     {"--enable-win64"}};
    receipt.distribution = WineRuntimeDistributionCatalog::quenbyWineStaging1110();
    receipt.files = {{"bin/wine", 1, digest64}, {"bin/wineserver", 1, digest64}};
    return receipt;
}

// A runtime of scripts whose wine prints `version` (and logs each call), with a receipt listing
// its real sizes and digests.
struct VersionScriptRuntime {
    fs::path root;
    // Creates the two scripts but no receipt. A test must call writeReceipt itself, after its last
    // change to the scripts, unless a mismatch is what it wants.
    VersionScriptRuntime(const fs::path& folder, const std::string& version = "wine-11.0") : root(folder) {
        setVersion(version);
        writeRuntimeScript(root / "bin/wineserver", "#!/bin/sh\nexit 0\n");
    }
    // The script logs each call and the environment it was given, then answers.
    void setVersion(const std::string& version, int exitCode = 0, const std::string& before = "") const {
        // Both logs land in root, one level above bin. Calls are appended, so they can be counted,
        // while the environment is overwritten and shows the latest call only. Text in before runs
        // ahead of the answer, so an exit there suppresses the final echo. The version sits in
        // single quotes and must not contain one.
        writeRuntimeScript(root / "bin/wine", "#!/bin/sh\necho call >> \"$(dirname \"$0\")/../calls\"\n"
                                           "env > \"$(dirname \"$0\")/../environment\"\n" +
                                               before + "echo '" + version + "'\nexit " + std::to_string(exitCode) + "\n");
    }
    WineRuntime runtime() const { return WineRuntime{WineRuntime::Kind::wine, root / "bin", root / "bin/wine"}; }
    // Reads size and digest from the disk at the moment of the call, so the file must exist. Later
    // edits to it make the entry stale, which several cases below rely on.
    WineRuntimeFileReceipt entry(const std::string& relative) const {
        return {relative, static_cast<int64_t>(fs::file_size(root / relative)), sha256::hexOfFile(root / relative)};
    }
    void writeReceipt(const std::function<void(WineRuntimeReceipt&)>& change = {}) const {
        WineRuntimeReceipt receipt = validReceipt();
        receipt.files = {entry("bin/wine"), entry("bin/wineserver")};
        // The change runs last, on a receipt that already matches the disk, so it can override any
        // field, the measured file entries included. An empty function means no change.
        if (change) change(receipt);
        std::ofstream(root / "halvorn-runtime-receipt.json", std::ios::trunc) << receipt.encode();
    }
    // The script adds one line per run, so the number of newlines is the number of runs. No log
    // file means wine has not run at all.
    int versionCalls() const {
        if (!fs::exists(root / "calls")) return 0;
        const std::string text = slurp(root / "calls");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
};

// Turns the outcome into text so that tables can compare it directly. Only a provenance failure is
// caught; another exception type, such as DecodingError, escapes and fails the test.
template <class F> std::string failureText(F&& f) {
    try {
        f();
    } catch (const Failure& failure) {
        return failure.description();
    }
    return "(no failure)";
}

TEST(WineRuntimeProvenanceTests, ReceiptFileForm) {
    const WineRuntimeReceipt receipt = validReceipt();
    EXPECT_EQ(WineRuntimeReceipt::decode(receipt.encode()), receipt);

    nlohmann::json json = nlohmann::json::parse(receipt.encode());
    // A null origin must decode to an absent one, just like a missing key, and the unknown key
    // added below must not stop decoding.
    json["distribution"] = nullptr;
    json["sourceBuild"] = {{"providerIdentifier", "p"},     {"repositoryURL", "https://h/"},
                           {"releaseURL", "https://h/"},     {"releaseTag", "t"},
                           {"upstreamWineHQCommit", commit40}, {"archiveURL", "https://h/a.tar.gz"},
                           {"archiveSHA256", digest64},     {"requiredRuntimeFiles", {"bin/wine"}},
                           {"minimumAdditionalPublicPatchCount", 0}};
    json["unexpected"] = {{"nested", true}};
    const auto decoded = WineRuntimeReceipt::decode(json.dump());
    EXPECT_FALSE(decoded.distribution);
    ASSERT_TRUE(decoded.sourceBuild);

    // An empty list is well formed, so decoding accepts it; it is validateMetadata that refuses an
    // empty inventory. Leaving the key out altogether is a decoding error, as the first broken
    // case shows.
    json["files"] = nlohmann::json::array();
    EXPECT_NO_THROW(WineRuntimeReceipt::decode(json.dump()));
    using Edit = std::function<void(nlohmann::json&)>;
    // Each edit spoils one field, and the error must name the innermost key: a bad URL at
    // source.archiveURL is reported as archiveURL, not source.
    for (const auto& [broken, key] : {std::pair{Edit([](auto& j) { j.erase("files"); }), "files"},
                                      std::pair{Edit([](auto& j) { j["schemaVersion"] = "1"; }), "schemaVersion"},
                                      std::pair{Edit([](auto& j) { j["source"]["archiveURL"] = "not a url"; }), "archiveURL"},
                                      std::pair{Edit([](auto& j) { j["patches"] = {1}; }), "patches"}}) {
        nlohmann::json copy = json;
        broken(copy);
        try {
            (void)WineRuntimeReceipt::decode(copy.dump());
            ADD_FAILURE() << "decoded " << copy.dump();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.key(), key) << copy.dump();
        }
    }

    EXPECT_EQ(Verifier::receiptURL(WineRuntime{WineRuntime::Kind::wine, "/a/b/bin", "/a/b/bin/wine"}),
              fs::path("/a/b/halvorn-runtime-receipt.json"));
    // The lineage text is matched strictly: a name that is not recognised throws instead of
    // falling back to the unknown lineage.
    EXPECT_EQ(parseWineRuntimeLineage("legacy-crossover-derived"), WineRuntimeLineage::legacyCrossOverDerived);
    EXPECT_THROW(parseWineRuntimeLineage("WineHQ-Upstream"), Error);
}

TEST(WineRuntimeProvenanceTests, ContentRules) {
    using Change = std::function<void(WineRuntimeReceipt&)>;
    const std::string invalid = "The runtime provenance receipt is invalid: ";
    struct Case {
        Change change;
        // The full message is compared, so a case also proves which rule refused the receipt, not
        // just that one did.
        std::string failure; // empty: the receipt passes
    } cases[] = {
        {[](auto&) {}, ""},
        {[](auto& r) { r.schemaVersion = 2; }, invalid + "unsupported schema."},
        {[](auto& r) { r.runtimeIdentifier = std::string(161, 'a'); }, invalid + "unsafe runtime identifier."},
        {[](auto& r) { r.runtimeIdentifier = std::string(160, 'a'); }, ""},
        {[](auto& r) { r.runtimeIdentifier = "-wine"; }, invalid + "unsafe runtime identifier."},
        {[](auto& r) { r.reportedWineVersion = "wine-10.0"; },
         "The runtime reports 'wine-10.0'; this runtime path requires an exact Wine 11.x build."},
        {[](auto& r) { r.reportedWineVersion = "wine-11.0 (Staging)"; }, ""},
        {[](auto& r) { r.licenseIdentifier = "LGPL-2.1+"; }, invalid + "unexpected Wine license identifier."},
        {[](auto& r) { r.source.repositoryURL = "https://gitlab.winehq.org/wine/wine/"; }, ""},
        {[](auto& r) { r.source.repositoryURL = "https://gitlab.winehq.org/wine/wine.git"; },
         invalid + "source is not the official WineHQ repository."},
        {[](auto& r) { r.source.repositoryURL = "https://gitlab.winehq.org/wine/wine?x=1"; },
         invalid + "source is not the official WineHQ repository."},
        {[](auto& r) {
             // The 16 uppercase and 24 lowercase digits together spell commit40 in mixed case. The
             // archive still counts as belonging to that commit, so the match ignores case.
             r.source.archiveURL = "https://gitlab.winehq.org/wine/wine/-/archive/" + std::string("0123456789ABCDEF") +
                                   "0123456789abcdef01234567/x.tar.gz";
         },
         ""},
        {[](auto& r) {
             // A release tarball is tied to the reported version rather than to the commit:
             // wine-11.2 goes with wine-11.2.tar.xz, while the next case keeps 11.2 but links 11.1
             // and is refused.
             r.reportedWineVersion = "wine-11.2";
             r.source.archiveURL = "https://dl.winehq.org/wine/source/11.x/wine-11.2.tar.xz";
         },
         ""},
        {[](auto& r) {
             r.reportedWineVersion = "wine-11.2";
             r.source.archiveURL = "https://dl.winehq.org/wine/source/11.x/wine-11.1.tar.xz";
         },
         invalid + "incomplete source commit/archive provenance."},
        {[](auto& r) { r.source.archiveURL = "https://example.org/wine-11.0.tar.xz"; },
         invalid + "incomplete source commit/archive provenance."},
        {[](auto& r) { r.build.configureArguments.clear(); }, invalid + "incomplete public build recipe."},
        {[](auto& r) { r.build.configureArguments = {std::string(1025, 'x')}; }, invalid + "incomplete public build recipe."},
        {[](auto& r) { r.patches = {{"fix", "http://example.org/p", commit40, digest64}}; },
         invalid + "invalid or non-public patch provenance."},
        {[](auto& r) { r.sourceBuild = WineRuntimeSourceBuildCatalog::codeWeavers262Wine11(); },
         invalid + "receipt must declare exactly one runtime artifact origin."},
        {[](auto& r) { r.distribution.reset(); }, invalid + "receipt must declare exactly one runtime artifact origin."},
        {[](auto& r) {
             // Changing only the case of the hash is enough to miss the catalogue entry, so this
             // comparison is exact. Digests in the file inventory are treated differently and
             // match in either case.
             for (char& c : r.distribution->archiveSHA256) c = static_cast<char>(std::toupper(c));
         },
         invalid + "binary distribution is not in the audited release catalog."},
        {[](auto& r) { r.files.clear(); }, invalid + "empty file inventory."},
        {[](auto& r) { r.files.push_back({"bin/wine", 1, digest64}); }, invalid + "invalid or duplicate file inventory entry."},
        {[](auto& r) { r.files[0].byteCount = -1; }, invalid + "invalid or duplicate file inventory entry."},
        {[](auto& r) { r.files[0].relativePath = "lib/../bin/wine"; }, invalid + "invalid or duplicate file inventory entry."},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Every case starts from a fresh valid receipt, so edits do not pile up and a failure can
        // come only from that case's change.
        WineRuntimeReceipt receipt = validReceipt();
        cases[i].change(receipt);
        const std::string got = failureText([&] { Verifier::validateMetadata(receipt); });
        EXPECT_EQ(got, cases[i].failure.empty() ? "(no failure)" : cases[i].failure) << "case " << i;
    }

    // The audited source base needs a matching commit, a public patch and its required files.
    WineRuntimeReceipt sourceBuilt = validReceipt();
    // The catalogue origin replaces the distribution, since having both is refused. The commit is
    // then taken from the catalogue entry, and the archive URL is built from that same commit so
    // the source rules still hold.
    sourceBuilt.distribution.reset();
    sourceBuilt.sourceBuild = WineRuntimeSourceBuildCatalog::codeWeavers262Wine11();
    sourceBuilt.source.commit = sourceBuilt.sourceBuild->upstreamWineHQCommit;
    sourceBuilt.source.archiveURL = "https://gitlab.winehq.org/wine/wine/-/archive/" + sourceBuilt.source.commit + ".tar.gz";
    // Two things are missing at this point, a patch and a required file. The patch is reported
    // first, so adding it below uncovers the inventory failure, and adding the file then clears
    // the last one.
    EXPECT_EQ(failureText([&] { Verifier::validateMetadata(sourceBuilt); }),
              invalid + "incomplete reproducible source build provenance.");
    sourceBuilt.patches = {{"fix", "https://example.org/p.patch", commit40, digest64}};
    EXPECT_EQ(failureText([&] { Verifier::validateMetadata(sourceBuilt); }),
              invalid + "source build inventory omits a required runtime file.");
    sourceBuilt.files.push_back({"lib/wine/x86_64-unix/ntdll.so", 1, digest64});
    EXPECT_EQ(failureText([&] { Verifier::validateMetadata(sourceBuilt); }), "(no failure)");

    // This is valid JSON without the needed keys. The result must be a provenance failure, because
    // failureText would let a plain DecodingError through.
    EXPECT_EQ(failureText([] { Verifier::decodeAndValidateReceipt("{}"); }),
              "The runtime provenance receipt cannot be decoded.");
    // These cover an absolute path, an empty component, a trailing slash, the . and .. components,
    // a backslash and the empty string. A path that would resolve inside the root, such as
    // lib/../bin, is refused on its form alone.
    for (const char* path : {"/bin/wine", "bin//wine", "bin/", "./bin", "lib/../bin", "bin\\wine", ""})
        EXPECT_FALSE(Verifier::isSafeRelativePath(path)) << path;
    EXPECT_TRUE(Verifier::isSafeRelativePath("bin/wine"));
}

TEST(WineRuntimeProvenanceTests, LegacyAndToolkitRuntimesAreKnownAtOnce) {
    TempDir dir;
    writeRuntimeScript(dir / "cx/bin/wine", "#!/bin/sh\n");
    // The empty wineloader beside wine is the only thing that marks this runtime: its kind is
    // plain wine and its folder name is no marker. The other rows are decided by the declared kind
    // or by the path, whatever its case.
    std::ofstream(dir / "cx/bin/wineloader") << "";
    struct Case {
        WineRuntime runtime;
        WineRuntimeLineage lineage;
        std::string failure;
    } cases[] = {
        {{WineRuntime::Kind::crossover, "/opt/w/bin", "/opt/w/bin/wine"},
         WineRuntimeLineage::legacyCrossOverDerived,
         "The runtime carries the legacy marker 'declared legacy kind' and cannot be relabelled as upstream WineHQ."},
        {{WineRuntime::Kind::wine, "/Apps/CROSSOVER.APP/bin", "/Apps/CROSSOVER.APP/bin/wine"},
         WineRuntimeLineage::legacyCrossOverDerived,
         "The runtime carries the legacy marker 'crossover.app' and cannot be relabelled as upstream WineHQ."},
        {{WineRuntime::Kind::wine, dir / "cx/bin", dir / "cx/bin/wine"},
         WineRuntimeLineage::legacyCrossOverDerived,
         "The runtime carries the legacy marker 'cx helper binary' and cannot be relabelled as upstream WineHQ."},
        {{WineRuntime::Kind::wine, "/Apps/Game Porting Toolkit.app/bin", "/Apps/Game Porting Toolkit.app/bin/wine64"},
         WineRuntimeLineage::appleGPTK,
         "Apple's legacy GPTK Wine runtime is not an upstream WineHQ 11 runtime."},
        {{WineRuntime::Kind::gptk, "/opt/g/bin", "/opt/g/bin/wine64"},
         WineRuntimeLineage::appleGPTK,
         "Apple's legacy GPTK Wine runtime is not an upstream WineHQ 11 runtime."},
    };
    for (const auto& c : cases) {
        const auto classification = Verifier::classify(c.runtime);
        EXPECT_EQ(classification.lineage, c.lineage) << c.runtime.wineBinary;
        EXPECT_FALSE(classification.isEligibleForPublicSelection());
        EXPECT_FALSE(classification.receipt);
        // Stops the test here when there is no failure, since the next line dereferences it.
        ASSERT_TRUE(classification.publicSelectionEligibility.failure);
        EXPECT_EQ(classification.publicSelectionEligibility.failure->description(), c.failure);
        // Looking up the stored answer after classify must give the same classification, refusals
        // included.
        EXPECT_EQ(Verifier::cachedClassification(c.runtime), classification);
    }
}

TEST(WineRuntimeProvenanceTests, ReceiptBoundRuntimeIsCheckedAgainstItsFiles) {
    TempDir dir;
    VersionScriptRuntime good(dir / "good");
    // The scripts' real digests are written in uppercase while the verifier computes its own from
    // the files, so this runtime passes only if inventory digests are compared without regard to
    // case.
    good.writeReceipt([](WineRuntimeReceipt& r) {
        for (auto& file : r.files)
            for (char& c : file.sha256) c = static_cast<char>(std::toupper(c)); // case does not matter
    });
    const auto verified = Verifier::classify(good.runtime());
    EXPECT_EQ(verified.lineage, WineRuntimeLineage::upstreamWineHQ);
    EXPECT_TRUE(verified.isEligibleForPublicSelection());
    ASSERT_TRUE(verified.receipt);

    // `wine --version` is the one program verification runs, and only once the receipt holds
    // and the files it runs are the ones the receipt lists.
    struct Case {
        const char* name;
        // Receives a runtime that has its scripts but no receipt yet.
        std::function<void(const VersionScriptRuntime&)> setUp;
        // Empty when the runtime must be accepted.
        std::string failure;
        // Whether wine must have been started, exactly once, by the time classify returns.
        bool versionRuns;
    } cases[] = {
        {"no receipt", [](const VersionScriptRuntime&) {}, "The runtime has no auditable Halvorn provenance receipt.", false},
        {"unreadable receipt",
         [](const VersionScriptRuntime& r) { std::ofstream(r.root / "halvorn-runtime-receipt.json") << "{"; },
         "The runtime provenance receipt cannot be decoded.", false},
        {"other version",
         [](const VersionScriptRuntime& r) {
             // This version text passes the content rules and the files match, so verification
             // gets as far as running wine. Only then does the script's plain wine-11.0 contradict
             // the receipt.
             r.writeReceipt([](WineRuntimeReceipt& receipt) { receipt.reportedWineVersion = "wine-11.0 (Staging)"; });
         },
         "The runtime receipt expects 'wine-11.0 (Staging)', but the executable reports 'wine-11.0'.", true},
        {"old Wine",
         [](const VersionScriptRuntime& r) {
             // The script changes before the receipt is written; the other way round, the digest
             // check would refuse it before wine ran. The receipt still says wine-11.0, yet the
             // message concerns the 11.x rule, so that rule is applied to the answer before the
             // two versions are compared.
             r.setVersion("wine-8.0 (Debian 8.0~repack-4)");
             r.writeReceipt();
         },
         "The runtime reports 'wine-8.0 (Debian 8.0~repack-4)'; this runtime path requires an exact Wine 11.x build.",
         true},
        {"failing wine",
         [](const VersionScriptRuntime& r) {
             // The printed version is right, so the exit code alone causes the refusal.
             r.setVersion("wine-11.0", 1);
             r.writeReceipt();
         },
         "The runtime did not return a successful wine --version result.", true},
        {"hanging wine",
         [](const VersionScriptRuntime& r) {
             // Five seconds is well past the 1.5 second timeout set below, so the answer never
             // comes in time.
             r.setVersion("wine-11.0", 0, "sleep 5\n");
             r.writeReceipt();
         },
         "The runtime did not return a successful wine --version result.", true},
        {"answer still in transit when wine exits",
         [](const VersionScriptRuntime& r) {
             // The script exits at once with code 0, before its own final echo, while a background
             // shell still holds the output open and writes the version 0.1 seconds later. Reading
             // must therefore go on for a while after wine itself has ended.
             r.setVersion("", 0, "(sleep 0.1; echo 'wine-11.0') &\nexit 0\n");
             r.writeReceipt();
         },
         "", true},
        {"no wineserver",
         [](const VersionScriptRuntime& r) {
             // The receipt comes first because measuring wineserver needs the file to be there.
             r.writeReceipt();
             fs::remove(r.root / "bin/wineserver");
         },
         "The runtime receipt does not cover required file bin/wineserver.", false},
        {"wineserver not in the inventory",
         [](const VersionScriptRuntime& r) { r.writeReceipt([](WineRuntimeReceipt& receipt) { receipt.files.pop_back(); }); },
         "The runtime receipt does not cover required file bin/wineserver.", false},
        {"changed wine",
         [](const VersionScriptRuntime& r) {
             r.writeReceipt();
             // The added comment follows the script's exit line, so wine would still answer
             // correctly. Only the size and digest reveal the change.
             std::ofstream(r.root / "bin/wine", std::ios::app) << "# changed\n";
         },
         "The installed runtime file no longer matches its receipt: bin/wine.", false},
        {"server outside the root",
         [](const VersionScriptRuntime& r) {
             r.writeReceipt();
             // The link leads to the same bytes, so size and digest would still match. The refusal
             // comes from the target lying outside the runtime's root.
             fs::rename(r.root / "bin/wineserver", r.root / "../outside-server");
             fs::create_symlink(r.root / "../outside-server", r.root / "bin/wineserver");
         },
         "The installed runtime file no longer matches its receipt: bin/wineserver.", false},
        {"required file of the source base missing",
         [](const VersionScriptRuntime& r) {
             // The receipt itself satisfies the metadata rules, as the source build in
             // ContentRules does, but ntdll.so is never created on disk. That moves the failure
             // from the receipt to the installed files.
             r.writeReceipt([&](WineRuntimeReceipt& receipt) {
                 receipt.distribution.reset();
                 receipt.sourceBuild = WineRuntimeSourceBuildCatalog::codeWeavers262Wine11();
                 receipt.source.commit = receipt.sourceBuild->upstreamWineHQCommit;
                 receipt.source.archiveURL =
                     "https://gitlab.winehq.org/wine/wine/-/archive/" + receipt.source.commit + ".tar.gz";
                 receipt.patches = {{"fix", "https://example.org/p.patch", commit40, digest64}};
                 receipt.files.push_back({"lib/wine/x86_64-unix/ntdll.so", 4, digest64});
             });
         },
         "The installed runtime file no longer matches its receipt: lib/wine/x86_64-unix/ntdll.so.", false},
        {"wine not executable",
         [](const VersionScriptRuntime& r) {
             r.writeReceipt();
             // Contents are untouched and the digest still matches; only the execute bit is gone.
             fs::permissions(r.root / "bin/wine", fs::perms::owner_read | fs::perms::owner_write);
         },
         "The runtime receipt does not cover required file wine.", false},
    };
    // A short bound keeps the hanging case quick; the slow answer still arrives within it, with room
    // for a loaded machine (the grace counts from wine's exit, the answer comes 0.1 s after it).
    const Verifier::VersionCommandLimits limits{.timeoutSeconds = 1.5, .drainGraceSeconds = 1.2};
    ::setenv("KW_PROVENANCE_TEST_SECRET", "leak", 1);
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets its own folder, numbered by its position in the table, so no script, log
        // or cached answer carries over from the case before.
        const VersionScriptRuntime runtime(dir / ("case" + std::to_string(index++)));
        c.setUp(runtime);
        const auto classification = Verifier::classify(runtime.runtime(), limits);
        // Counted before verifyUpstreamWineHQ11 is called below, so that second verification
        // cannot add to the number.
        EXPECT_EQ(runtime.versionCalls(), c.versionRuns ? 1 : 0) << c.name;
        if (c.failure.empty()) {
            EXPECT_EQ(classification.lineage, WineRuntimeLineage::upstreamWineHQ) << c.name;
            EXPECT_TRUE(classification.isEligibleForPublicSelection()) << c.name;
            continue;
        }
        EXPECT_EQ(classification.lineage, WineRuntimeLineage::unknown) << c.name;
        EXPECT_FALSE(classification.receipt) << c.name;
        ASSERT_TRUE(classification.publicSelectionEligibility.failure) << c.name;
        EXPECT_EQ(classification.publicSelectionEligibility.failure->description(), c.failure) << c.name;
        // The classification, which asks before it verifies, carries the failure verification throws.
        std::optional<Failure> thrown;
        try {
            Verifier::verifyUpstreamWineHQ11(runtime.runtime(), limits);
        } catch (const Failure& failure) {
            thrown = failure;
        }
        EXPECT_EQ(thrown, classification.publicSelectionEligibility.failure) << c.name;
    }
    ::unsetenv("KW_PROVENANCE_TEST_SECRET");

    // The version probe ran with a minimal environment: nothing of this process's own.
    const std::string environment = slurp(dir / "case2/environment");
    EXPECT_EQ(environment.find("KW_PROVENANCE_TEST_SECRET"), std::string::npos) << environment;
    EXPECT_NE(environment.find("PATH=/usr/bin:/bin"), std::string::npos) << environment;
}

TEST(WineRuntimeProvenanceTests, ClassificationIsCachedWhileFilesAreUnchanged) {
    TempDir dir;
    VersionScriptRuntime runtime(dir / "rt");
    EXPECT_FALSE(Verifier::cachedClassification(runtime.runtime()));
    // The refusal is stored too, so the receipt written next also shows that a stored "unknown"
    // does not outlive a change to the files.
    EXPECT_EQ(Verifier::classify(runtime.runtime()).lineage, WineRuntimeLineage::unknown); // no receipt yet
    EXPECT_EQ(Verifier::classify(runtime.runtime()).lineage, WineRuntimeLineage::unknown);

    runtime.writeReceipt();
    std::vector<std::thread> threads;
    // Sized in advance so that each thread writes its own element and the vector never
    // reallocates. The index is captured by value because the loop goes on changing it.
    std::vector<WineRuntimeProvenanceClassification> results(4);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = Verifier::classify(runtime.runtime()); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, results.front());
    EXPECT_EQ(results.front().lineage, WineRuntimeLineage::upstreamWineHQ);
    EXPECT_EQ(runtime.versionCalls(), 1); // four callers, one verification
    EXPECT_EQ(Verifier::cachedClassification(runtime.runtime()), results.front());

    // An unlisted file changes nothing; an identical copy of the receipt (new inode) does.
    std::ofstream(dir / "rt/bin/extra") << "x";
    Verifier::classify(runtime.runtime());
    EXPECT_EQ(runtime.versionCalls(), 1);
    const std::string receiptBytes = slurp(dir / "rt/halvorn-runtime-receipt.json");
    fs::remove(dir / "rt/halvorn-runtime-receipt.json");
    std::ofstream(dir / "rt/halvorn-runtime-receipt.json") << receiptBytes;
    // The bytes are the same, but the stored answer no longer applies because the file's identity
    // is part of what is compared. The next classify runs wine again, taking the count from 1 to
    // 2.
    EXPECT_FALSE(Verifier::cachedClassification(runtime.runtime()));
    EXPECT_TRUE(Verifier::classify(runtime.runtime()).isEligibleForPublicSelection());
    EXPECT_EQ(runtime.versionCalls(), 2);

    // A new modification time of the wine executable verifies again, once.
    fs::last_write_time(dir / "rt/bin/wine", fs::last_write_time(dir / "rt/bin/wine") + std::chrono::seconds(5));
    // The first call verifies anew and the second reuses its result, so the count rises from 2 to
    // 3 only. The contents did not change, so the runtime stays eligible.
    EXPECT_TRUE(Verifier::classify(runtime.runtime()).isEligibleForPublicSelection());
    EXPECT_TRUE(Verifier::classify(runtime.runtime()).isEligibleForPublicSelection());
    EXPECT_EQ(runtime.versionCalls(), 3);
}

TEST(WineRuntimeProvenanceTests, CacheDropsRuntimesThatAreGoneAndStaysBounded) {
    TempDir dir;
    WineRuntimeClassificationCache cache(3);
    // Shared by all entries, so hits and misses below depend only on the key and on what exists on
    // disk.
    const WineRuntimeClassificationCacheSignature signature;
    // Creates a real wine file for the key, since the cache drops entries whose runtime has gone.
    // Calling it again with the same name gives an equal key.
    const auto keyOf = [&](const std::string& name) {
        writeRuntimeScript(dir / name / "bin/wine", "#!/bin/sh\n");
        return WineRuntimeClassificationCacheKey{"Wine", (dir / name / "bin").string(), (dir / name / "bin/wine").string()};
    };
    int computations = 0;
    const auto compute = [&] {
        ++computations;
        return WineRuntimeProvenanceClassification{};
    };

    const auto a = keyOf("a");
    const auto b = keyOf("b");
    cache.value(a, signature, compute);
    cache.value(b, signature, compute);
    fs::remove_all(dir / "a");
    cache.value(keyOf("c"), signature, compute);
    EXPECT_EQ(cache.entryCount(), 2u); // a's runtime is gone, and so is its entry

    // The cache holds b and c. Adding d fills it to three, e pushes out b, and f pushes out c,
    // leaving d, e and f.
    for (const char* name : {"d", "e", "f"}) cache.value(keyOf(name), signature, compute);
    EXPECT_EQ(cache.entryCount(), 3u);
    // b's files are still on disk, so it was the limit that removed the entry, not the check for
    // vanished runtimes.
    EXPECT_FALSE(cache.cachedValue(b, signature)); // stored longest ago
    EXPECT_TRUE(cache.cachedValue(keyOf("f"), signature));
    // One computation for each of a to f; cachedValue only looks and never computes.
    EXPECT_EQ(computations, 6);
}

} // namespace
} // namespace kw

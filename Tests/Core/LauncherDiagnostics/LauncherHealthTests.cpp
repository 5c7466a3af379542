/*
 * Checks the launcher health report: which checks appear, in what order and at what level, and how
 * the report is exported as JSON and read back. The fixture replaces the clock, version info, free
 * space and activity with fixed answers, so a report depends on the saved record and the files a
 * test creates. An isolation or record failure ends the inspection with a single blocked check,
 * while later problems add their own check and let the rest run. Tests therefore compare the full
 * list of check IDs as well as single levels.
 */
#include "LauncherDiagnostics/LauncherHealth.hpp"

#include "Core/LauncherDiagnostics/DiagnosticsTesting.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/ISO8601.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kw {
namespace {

namespace fs = std::filesystem;
using Level = LauncherCheckLevel;

constexpr const char* recordID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF";

// Holds a healthy starting point that each test then damages. The info callback captures this, so
// a Health must stay where it was built; a copy would keep reading the map of the first object.
struct Health {
    test::TempSupportRoot support;
    std::shared_ptr<test::RecordingEngines> engines = std::make_shared<test::RecordingEngines>();
    LauncherWorkspace workspace = test::workspaceWith(support.path(), engines);
    LauncherHealthSources sources;
    std::map<std::string, std::string> info = {{"CFBundleShortVersionString", "2.4.1-duro.7"},
                                               {"CFBundleVersion", "20260314"}};

    Health() {
        workspace.initialize();
        engines->bound = test::writeEngineFolder(support / LauncherWorkspace::baseRuntimeFolder);
        // The map is read at call time, so a test may replace info after construction. An absent
        // key gives no value, not an empty string.
        sources.info = [this](const std::string& key) -> std::optional<std::string> {
            const auto found = info.find(key);
            if (found == info.end()) return std::nullopt;
            return found->second;
        };
        // A fixed time makes the exported JSON comparable as a whole string.
        sources.now = [] { return *iso8601::parse("2026-05-06T07:08:09Z"); };
        sources.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(8'000'000'000ULL); };
        sources.isActive = [](const Bottle&) { return false; };
    }

    LauncherEntry save(LauncherKind kind, GraphicsStack graphics = GraphicsStack::wineD3D) {
        LauncherEntry entry(recordID, "Launcher", kind);
        entry.graphics = graphics;
        workspace.save(entry);
        return entry;
    }
    // Creates the drive folder and the registry file on disk. Saving a record alone leaves the
    // environment without a bottle, and the Rockstar helper check then does not appear.
    void makeBottle(const LauncherEntry& entry) {
        const Bottle bottle = workspace.bottle(entry);
        fs::create_directories(bottle.driveC());
        test::writeBytes(bottle.prefix / "system.reg", "WINE REGISTRY Version 2\n");
    }
    // The kw:: prefix is needed, because inside this struct the plain name finds this member and
    // not the free function.
    LauncherHealthReport inspect() { return kw::inspect(workspace, recordID, sources); }
};

// Keeps the report's order, so comparing the result pins both which checks exist and how they are
// sorted.
std::vector<std::string> ids(const LauncherHealthReport& report) {
    std::vector<std::string> out;
    for (const auto& check : report.checks) out.push_back(check.id);
    return out;
}

// Returns a reference into the report. With a temporary report it is valid only until the end of
// the full expression, so a caller that needs the check for longer must copy it. A missing ID
// throws and fails the test with that ID in the message.
const LauncherHealthCheck& find(const LauncherHealthReport& report, const std::string& id) {
    for (const auto& check : report.checks)
        if (check.id == id) return check;
    throw std::runtime_error("no check " + id);
}

TEST(LauncherHealth, TheTwoFailureReports) {
    {
        Health h;
        const test::TempDir elsewhere("health-elsewhere");
        // This second workspace was never initialised, so its directory carries no sign of
        // ownership. The inspection stops there, and runtime, prefix and the other checks are left
        // out.
        const auto report = inspect(test::workspaceWith(elsewhere.path(), h.engines), recordID, h.sources);
        EXPECT_EQ(report.checks, (std::vector<LauncherHealthCheck>{
                                     {"isolation", Level::blocked, "Environment isolation",
                                      "The data directory is not owned by this Halvorn installation. Operations are "
                                      "blocked.",
                                      std::nullopt}}));
        // No record was read, so the launcher kind is unknown and the file name falls back to a
        // general word.
        EXPECT_EQ(report.defaultExportFileName(), "Halvorn-launcher-health.json");
        // The exact text fixes the format: keys in alphabetical order, two spaces of indent, and
        // absent values such as graphics or repairComponent left out instead of written as null.
        EXPECT_EQ(report.json(), R"({
  "appBuild": "20260314",
  "appVersion": "2.4.1-duro.7",
  "checkedAt": "2026-05-06T07:08:09Z",
  "checks": [
    {
      "detail": "The data directory is not owned by this Halvorn installation. Operations are blocked.",
      "id": "isolation",
      "level": "blocked",
      "title": "Environment isolation"
    }
  ],
  "id": "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF",
  "schemaVersion": 1
})");
    }
    // An unreadable file and a valid record with the wrong ID must look the same to the user. The
    // bytes are written straight to the record's path, so the stored ID can differ from the file
    // name.
    for (const std::string& stored : {std::string("not a record"), std::string("other id")}) {
        Health h;
        const auto entry = h.save(LauncherKind::gog);
        if (stored == "other id") {
            LauncherEntry other = entry;
            other.id = "11111111-2222-4333-8444-555555555555";
            test::writeBytes(h.workspace.entryFile(recordID), encodeLauncherEntry(other));
        } else {
            test::writeBytes(h.workspace.entryFile(recordID), stored);
        }
        const auto report = h.inspect();
        ASSERT_EQ(report.checks.size(), 1u);
        EXPECT_EQ(report.checks[0].title, "Environment record or path");
        EXPECT_EQ(report.checks[0].level, Level::blocked);
        // Even in the second case, where the stored record names a kind and a stack, nothing from
        // it is taken over into the report.
        EXPECT_FALSE(report.launcherKind || report.graphics);
        EXPECT_EQ(report.json().find("launcherKind"), std::string::npos);
    }
}

TEST(LauncherHealth, ANewEnvironmentBeforeItsBottleExists) {
    Health h;
    h.save(LauncherKind::rockstar, GraphicsStack::dxvk);
    // A throwing helper source would show up as a blocked rockstar-helper check, so the exact ID
    // list below proves that it was not asked.
    h.sources.rockstarHelper = [](const Bottle&) -> LauncherHelperState {
        throw std::runtime_error("never asked without a bottle");
    };
    const auto report = h.inspect();
    // DXVK brings two graphics checks, its own and the one for MoltenVK. The missing bottle does
    // not shorten the list otherwise: prefix and executable are still reported.
    EXPECT_EQ(ids(report), (std::vector<std::string>{"isolation", "runtime", "prefix", "executable", "graphics-dxvk",
                                                     "graphics-moltenvk", "storage", "activity", "manual-qa"}));
    EXPECT_EQ(find(report, "runtime").level, Level::passed);
    EXPECT_EQ(find(report, "prefix").title, "Windows environment");
    EXPECT_EQ(find(report, "executable").level, Level::blocked);
    EXPECT_EQ(find(report, "activity").detail, "The environment is stopped.");
    EXPECT_EQ(report.graphics, GraphicsStack::dxvk);
    EXPECT_EQ(report.launcherKind, LauncherKind::rockstar);
    EXPECT_EQ(report.defaultExportFileName(), "Halvorn-rockstar-health.json");
    EXPECT_TRUE(report.hasBlockers());
}

TEST(LauncherHealth, EngineBindingAndExecutable) {
    Health h;
    auto entry = h.save(LauncherKind::custom);
    h.makeBottle(entry);
    // The record is saved again, because the inspection reads it from disk and would not see a
    // change made only to this copy.
    entry.executable = "Game/game.exe";
    h.workspace.save(entry);
    // The check reads the executable's headers, so a well-formed x64 image is needed here; the
    // last step of this test shows that a bare MZ start is not enough.
    test::PEBuilder::x64().build().writeTo(h.workspace.bottle(entry).driveC() / "Game/game.exe");

    auto report = h.inspect();
    EXPECT_EQ(find(report, "prefix").detail, "The environment uses its verified Wine and wineserver.");
    EXPECT_EQ(find(report, "executable").level, Level::passed) << find(report, "executable").detail;
    EXPECT_EQ(ids(report), (std::vector<std::string>{"isolation", "runtime", "prefix", "executable", "storage",
                                                     "activity", "manual-qa"}));

    // The engine folder is still intact, so only the binding of the bottle is lost, and the prefix
    // check reports that by itself.
    h.engines->bound.reset();
    report = h.inspect();
    EXPECT_EQ(find(report, "prefix").detail,
              "The binding is missing or points to a different engine. The environment is not migrated automatically.");

    // An engine that fails verification: no prefix check at all.
    fs::remove_all(h.support / LauncherWorkspace::baseRuntimeFolder);
    report = h.inspect();
    EXPECT_EQ(find(report, "runtime").level, Level::blocked);
    EXPECT_EQ(ids(report), (std::vector<std::string>{"isolation", "runtime", "executable", "storage", "activity",
                                                     "manual-qa"}));

    test::writeBytes(h.workspace.bottle(entry).driveC() / "Game/game.exe", "MZ but too short");
    EXPECT_EQ(find(h.inspect(), "executable").level, Level::blocked);
}

TEST(LauncherHealth, GraphicsChecksAndRepairableComponents) {
    Health h;
    h.save(LauncherKind::epic, GraphicsStack::wineD3D);
    auto report = h.inspect();
    // Epic replaces the stored WineD3D with DXMT. The report has to show the effective stack and
    // check the component that stack needs.
    EXPECT_EQ(report.graphics, GraphicsStack::dxmt);
    EXPECT_EQ(find(report, "graphics-dxmt").repairComponent, GraphicsComponentID::dxmt);

    Health dxvk;
    dxvk.save(LauncherKind::gog, GraphicsStack::dxvk);
    test::installGraphicsComponent(GraphicsComponentID::dxvk);
    report = dxvk.inspect();
    EXPECT_EQ(find(report, "graphics-dxvk").level, Level::passed);
    EXPECT_EQ(find(report, "graphics-dxvk").repairComponent, std::nullopt);
    EXPECT_EQ(find(report, "graphics-moltenvk").level, Level::blocked);
    // The installed DXVK carries no repair component, so of the two graphics checks only the
    // blocked MoltenVK remains in the list.
    EXPECT_EQ(report.repairableComponents(), std::vector<GraphicsComponentID>{GraphicsComponentID::moltenVK});
    EXPECT_NE(find(report, "graphics-dxvk").title.find(" \u00b7 "), std::string::npos);

    // The record rules keep launcher records on four stacks; of these only WineD3D needs no component.
    Health none;
    none.save(LauncherKind::ubisoft, GraphicsStack::wineD3D);
    // rfind with position 0 can match only at the start, so a result of 0 means the ID begins with
    // the prefix.
    for (const auto& id : ids(none.inspect())) EXPECT_NE(id.rfind("graphics-", 0), 0u);
}

TEST(LauncherHealth, StorageRockstarAndActivity) {
    struct Space {
        std::optional<std::uint64_t> bytes;
        Level level;
    };
    // The limit is 4 GiB, 4 * 1024 * 1024 * 1024 = 4294967296 bytes, and it is inclusive: exactly
    // that much passes and one byte less warns. Unknown free space warns too and does not block.
    for (const auto& space : {Space{4'294'967'296ULL, Level::passed}, Space{4'294'967'295ULL, Level::warning},
                              Space{std::nullopt, Level::warning}}) {
        Health h;
        h.save(LauncherKind::custom);
        h.sources.freeSpace = [&](const fs::path&) { return space.bytes; };
        EXPECT_EQ(find(h.inspect(), "storage").level, space.level);
    }
    struct Helper {
        std::optional<LauncherHelperStateKind> kind; // none: the inspection throws
        Level level;
    };
    // A helper that is missing, original or from an older setup is a warning, since the launcher
    // may still be usable. Unknown, incomplete or unreadable states block, and the exception
    // becomes a check result instead of ending the inspection.
    const Helper helpers[] = {{std::nullopt, Level::blocked},
                              {LauncherHelperStateKind::notInstalled, Level::warning},
                              {LauncherHelperStateKind::vendorOriginal, Level::warning},
                              {LauncherHelperStateKind::legacyManaged, Level::warning},
                              {LauncherHelperStateKind::currentManaged, Level::passed},
                              {LauncherHelperStateKind::unknown, Level::blocked},
                              {LauncherHelperStateKind::incomplete, Level::blocked}};
    for (const auto& helper : helpers) {
        Health h;
        // The bottle must exist, or the helper source is not asked and the check is missing from
        // the report.
        h.makeBottle(h.save(LauncherKind::rockstar));
        h.sources.rockstarHelper = [&](const Bottle&) {
            if (!helper.kind) throw std::runtime_error("unreadable");
            return LauncherHelperState{LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn, *helper.kind,
                                       std::nullopt, std::nullopt};
        };
        h.sources.isActive = [](const Bottle&) { return true; };
        const auto report = h.inspect();
        EXPECT_EQ(find(report, "rockstar-helper").level, helper.level);
        // A running environment is only a warning, even though a graphics repair refuses to start
        // in the same state.
        EXPECT_EQ(find(report, "activity").level, Level::warning);
    }
}

// The default source is the publisher integration's own classification of the bottle's helper.
TEST(LauncherHealth, TheDefaultHelperSourceClassifiesTheBottlesFiles) {
    struct Case {
        std::optional<std::string> helperBytes; // none: no helper file
        Level level;
        std::string detail;
    };
    const Case cases[] = {
        {std::nullopt, Level::warning,
         "Social Club is not installed yet. The official launcher updater may install it."},
        {"MZ not a verified helper", Level::blocked,
         "The helper is unrecognized or incomplete. Automatic replacement is blocked pending developer review."},
    };
    for (const auto& c : cases) {
        // Health leaves rockstarHelper alone, so this runs the default source against real files
        // in the bottle.
        Health h;
        const LauncherEntry entry = h.save(LauncherKind::rockstar);
        h.makeBottle(entry);
        const Bottle bottle = h.workspace.bottle(entry);
        if (c.helperBytes)
            test::writeBytes(RockstarSignInCompatibility::socialClubFolder(bottle) / "SocialClubHelper.exe",
                             *c.helperBytes);
        // Copied on purpose: the report is a temporary, so a reference into it would dangle on the
        // next line.
        const auto check = find(h.inspect(), "rockstar-helper");
        EXPECT_EQ(check.level, c.level);
        EXPECT_EQ(check.detail, c.detail);
    }
}

TEST(LauncherHealth, OnlyTheReleaseVersionFormsAreReported) {
    struct Case {
        const char* version;
        const char* build;
        bool keepsVersion;
        bool keepsBuild;
    };
    // A version needs three numbers followed by the duro suffix, so another suffix, no suffix, two
    // numbers or four are dropped. A build is one to twelve digits: twelve are kept, while
    // thirteen, none or a letter are dropped. The last row shows that the two are judged apart,
    // with the version dropped and build 0 kept.
    const Case cases[] = {{"2.4.1-duro.7", "123456789012", true, true},
                          {"2.4.1-beta.7", "1234567890123", false, false},
                          {"2.4.1", "", false, false},
                          {"2.4-duro.7", "12a", false, false},
                          {"2.4.1.0-duro.7", "0", false, true}};
    for (const auto& c : cases) {
        Health h;
        h.info = {{"CFBundleShortVersionString", c.version}, {"CFBundleVersion", c.build}};
        const auto report = h.inspect();
        EXPECT_EQ(report.appVersion.has_value(), c.keepsVersion) << c.version;
        EXPECT_EQ(report.appBuild.has_value(), c.keepsBuild) << c.build;
        // A rejected value leaves its key out of the export altogether, so a reader cannot mistake
        // it for a real version.
        EXPECT_EQ(report.json().find("appVersion") != std::string::npos, c.keepsVersion);
    }
}

TEST(LauncherHealth, TheExportReadsBack) {
    Health h;
    h.save(LauncherKind::gog, GraphicsStack::dxvk);
    const auto report = h.inspect();
    EXPECT_EQ(LauncherHealthReport::decode(report.json()), report);
    auto document = nlohmann::json::parse(report.json());
    // Checks the written text itself, because a parsed document would lose the key order and
    // spacing. The time is in whole seconds with a Z suffix.
    EXPECT_NE(report.json().find("\"checkedAt\": \"2026-05-06T07:08:09Z\",\n  \"checks\""), std::string::npos);
    // These four are optional, and a report without them must still load. The saved GOG record
    // makes sure that launcherKind and graphics are present to be removed.
    for (const char* key : {"appBuild", "appVersion", "launcherKind", "graphics"}) {
        auto trimmed = document;
        trimmed.erase(key);
        EXPECT_NO_THROW(LauncherHealthReport::decode(trimmed.dump())) << key;
    }
    // Without one of these the report has no identity, format, time or content, so decoding must
    // fail and not fill in a default.
    for (const char* key : {"id", "schemaVersion", "checkedAt", "checks"}) {
        auto trimmed = document;
        trimmed.erase(key);
        EXPECT_THROW(LauncherHealthReport::decode(trimmed.dump()), DecodingError) << key;
    }
    auto unknown = document;
    // An unknown level is an error and is not mapped to a known one, which could make a failed
    // check look harmless.
    unknown["checks"][0]["level"] = "failed";
    EXPECT_THROW(LauncherHealthReport::decode(unknown.dump()), DecodingError);

    // Slashes are written escaped, as the platform's encoder writes them.
    auto slashed = report;
    slashed.checks[0].detail = "Direct3D 10/11";
    // After C++ unescaping the expected text is 10\/11. JSON reads \/ as a plain slash, so
    // decoding gives back the report unchanged.
    EXPECT_NE(slashed.json().find("\"Direct3D 10\\/11\""), std::string::npos);
    EXPECT_EQ(LauncherHealthReport::decode(slashed.json()), slashed);
}

} // namespace
} // namespace kw

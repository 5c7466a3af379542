/*
 * Runs the launcher model's environment check, graphics repair and report export against scripted
 * services and checks the resulting sheet and operation state. A test sets the next report, calls
 * the model and then drains the queued work; what it checks before the drain is the state while
 * work is pending. The file panel is replaced by one that logs its request and posts the scripted
 * answer, so the same drain delivers it. The table tests discard the model before each case, so no
 * notice, error or sheet carries over.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "Support/TempDir.hpp"

#include <QObject>

#include <fstream>
#include <sstream>

namespace kw::app::test {
namespace {

constexpr char healthLauncherID[] = "7E2B9C40-5A6D-4E8F-9A0B-1C2D00000001";

// Reports differ only in kind and in the detail of their single check, so the tests use the detail
// to tell which report is shown.
LauncherHealthReport reportWith(std::optional<LauncherKind> kind, const std::string& detail) {
    LauncherHealthReport report;
    report.id = healthLauncherID;
    report.launcherKind = kind;
    report.checks = {{"graphics", LauncherCheckLevel::warning, "Graphics components", detail, std::nullopt}};
    return report;
}

class LauncherHealthTest : public AppStateFixture {
public:  // the case tables reach in
    // Built on first use and again after model_ is reset. The services are handed over at that
    // moment, so a test must replace `services` before this call; replacing them later leaves the
    // model with the old ones.
    LauncherModel& model() {
        if (!model_) {
            model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
            // The panel answers as the test says, later on the GUI thread like a window-modal one.
            model_->chooseFile = [this](const LauncherFilePanel& panel,
                                        std::function<void(std::optional<std::filesystem::path>)> answer) {
                panels.push_back(panel);
                // The answer is copied when the panel is asked for, so changing `panelAnswer`
                // later does not affect a request already posted.
                gui.post([answer, chosen = panelAnswer] { answer(chosen); });
            };
        }
        return *model_;
    }

    LauncherEntry entry{healthLauncherID, "Health Launcher", LauncherKind::battlenet};
    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
    std::vector<LauncherFilePanel> panels;
    // Without a value the panel counts as cancelled.
    std::optional<std::filesystem::path> panelAnswer;
};

// One check at a time; the report on screen stays until the fresh one replaces it.
TEST_F(LauncherHealthTest, HealthCheckPublishesAFreshReport) {
    services->report = reportWith(LauncherKind::battlenet, "Old detail.");
    model().inspect(entry);
    drain();
    // An assertion that stops the test, because the report is dereferenced below.
    ASSERT_TRUE(model().sheets().healthReport);

    services->report = reportWith(LauncherKind::battlenet, "Fresh detail.");
    model().editOperation([](LauncherOperation& o) { o.busy = true; });  // not refused while busy
    model().inspect(entry);
    // Arrives while the first check is pending and must be dropped: the count below is 2, one for
    // the old report and one for the fresh, not 3.
    model().inspect(entry);
    EXPECT_TRUE(model().sheets().healthChecking);
    EXPECT_EQ(model().sheets().healthReport->checks.front().detail, "Old detail.");
    drain();
    EXPECT_EQ(services->inspectCount, 2);
    EXPECT_FALSE(model().sheets().healthChecking);
    EXPECT_EQ(model().sheets().healthReport->checks.front().detail, "Fresh detail.");
    EXPECT_EQ(model().sheets().healthReport->id, healthLauncherID);
}

// The repair runs through the runner, from an archive when one is chosen, and the sheet reopens
// with the report taken after it, also when it failed.
TEST_F(LauncherHealthTest, RepairThenReportAgain) {
    struct Case {
        const char* name;
        bool chooseArchive;
        std::optional<std::filesystem::path> chosen;
        std::optional<std::string> failure;
        bool busy;
        // Whether the repair was attempted, not whether it succeeded: the failing case has true
        // here together with an error.
        bool repaired;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"without an archive", false, std::nullopt, std::nullopt, false, true, std::nullopt},
        {"from a chosen archive", true, "/Users/me/Downloads/dxmt.tar.gz", std::nullopt, false, true, std::nullopt},
        {"archive panel cancelled", true, std::nullopt, std::nullopt, false, false, std::nullopt},
        {"repair fails", false, std::nullopt, "Stop every launcher and game before repairing graphics.", false, true,
         "Stop every launcher and game before repairing graphics."},
        {"another operation runs", false, std::nullopt, std::nullopt, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no logged archives and no scripted failure. This has to happen
        // before model() builds the next model, which takes this pointer.
        services = std::make_shared<FakeLauncherServices>();
        services->report = reportWith(LauncherKind::battlenet, "Before the repair.");
        services->repairLines = {"Installing DXMT\u2026"};
        if (c.failure) services->failures["repairGraphics"] = *c.failure;
        model_.reset();
        panels.clear();
        panelAnswer = c.chosen;
        // Opens the sheet without a check. Its text differs from both scripted reports, so a sheet
        // left alone can be told from a refreshed one.
        model().editSheets([](LauncherSheets& sheets) { sheets.healthReport = reportWith(std::nullopt, "Shown."); });
        if (c.busy) model().editOperation([](LauncherOperation& o) { o.busy = true; });
        std::vector<std::string> lines;
        // Connected after the setup edits, so only progress from the repair itself is collected.
        QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
            if (!model().operation().progress.empty()) lines.push_back(model().operation().progress);
        });
        // Set before the repair starts, so a check made after it returns this text.
        services->report = reportWith(LauncherKind::battlenet, "After the repair.");

        model().repairGraphics(entry, c.chooseArchive);
        drain();

        if (c.chooseArchive) {
            ASSERT_EQ(panels.size(), 1u);
            EXPECT_EQ(panels[0].kind, LauncherFilePanel::Kind::open);
            EXPECT_EQ(panels[0].title, "Choose the verified DXMT archive for Wine 11 CP28");
            EXPECT_EQ(panels[0].message, "Only the exact build with the verified checksum can be imported.");
        }
        // Holds for each case: a cancelled panel and a repair refused because of another operation
        // both end without an error text.
        EXPECT_EQ(model().operation().error, c.error);
        if (c.repaired) {
            // Exactly one attempt with the chosen path. Without an archive this is a list of one
            // empty value, which differs from the empty list of a repair that never ran.
            EXPECT_EQ(services->repairArchives, std::vector<std::optional<std::filesystem::path>>{c.chosen});
            EXPECT_EQ(lines.front(), "Preparing\u2026");
            EXPECT_NE(std::find(lines.begin(), lines.end(), "Installing DXMT\u2026"), lines.end());
            ASSERT_TRUE(model().sheets().healthReport);
            EXPECT_EQ(model().sheets().healthReport->checks.front().detail, "After the repair.");
            EXPECT_FALSE(model().operation().statusOwnerID);  // the status belongs to every launcher
            EXPECT_FALSE(model().operation().busy);
        } else if (c.busy) {
            EXPECT_TRUE(services->repairArchives.empty());
            EXPECT_FALSE(model().sheets().healthReport);  // the sheet closed; the user checks again
        } else {
            // Cancelling the panel neither starts a repair nor closes or refreshes the sheet.
            EXPECT_TRUE(services->repairArchives.empty());
            EXPECT_EQ(model().sheets().healthReport->checks.front().detail, "Shown.");
        }
    }
}

// The report goes where the user chose, whole, with the kind in the proposed name.
TEST_F(LauncherHealthTest, ExportWritesTheReportWhereTheUserChose) {
    // Created before the table, whose paths lie inside it. The cases share the folder but write to
    // different names.
    kw::test::TempDir folder{"launcher-health-export"};
    struct Case {
        const char* name;
        std::optional<LauncherKind> kind;
        std::optional<std::filesystem::path> chosen;
        std::string proposed;
        std::optional<std::string> notice;
        // Kept apart from `notice` because a cancelled panel gives neither a notice nor an error.
        bool failed;
    };
    // The proposed name uses the kind, or "launcher" when the report has none. The folder
    // "missing" is not created, so the last export has nowhere to write.
    const std::vector<Case> cases{
        {"a Battle.net report", LauncherKind::battlenet, folder.path() / "report.json", "Halvorn-battlenet-health.json",
         "Diagnostic report saved.", false},
        {"a report without a kind", std::nullopt, folder.path() / "plain.json", "Halvorn-launcher-health.json",
         "Diagnostic report saved.", false},
        {"panel cancelled", LauncherKind::epic, std::nullopt, "Halvorn-epic-health.json", std::nullopt, false},
        {"folder gone", LauncherKind::gog, folder.path() / "missing" / "report.json", "Halvorn-gog-health.json",
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model_.reset();
        panels.clear();
        panelAnswer = c.chosen;
        model().editOperation([](LauncherOperation& o) { o.busy = true; });  // not refused while busy
        // Quotes and a slash in the detail make the export prove its escaping: the text must
        // survive being written and decoded again.
        const LauncherHealthReport report = reportWith(c.kind, "Exported \"detail\" / with a slash.");
        model().exportReport(report);
        drain();
        ASSERT_EQ(panels.size(), 1u);
        EXPECT_EQ(panels[0].kind, LauncherFilePanel::Kind::save);
        EXPECT_EQ(panels[0].title, "Save environment report");
        EXPECT_EQ(panels[0].fileName, c.proposed);
        EXPECT_EQ(panels[0].contentTypes, std::vector<std::string>{"json"});
        EXPECT_EQ(model().operation().notice, c.notice);
        // Compares only whether there is an error, not its wording.
        EXPECT_EQ(model().operation().error.has_value(), c.failed);
        if (c.notice) {
            // Only the cases that expect a notice get here, and each of them has a chosen path to
            // dereference.
            std::ifstream in(*c.chosen);
            std::stringstream written;
            written << in.rdbuf();
            EXPECT_EQ(written.str(), report.json());
            // The file already equals json() byte for byte; decoding it also shows that the checks
            // can be read back unchanged.
            EXPECT_EQ(LauncherHealthReport::decode(written.str()).checks, report.checks);
        }
        if (c.failed) {
            // A failed export must not leave a file at the chosen path.
            EXPECT_FALSE(std::filesystem::exists(*c.chosen));
        }
    }
}

}  // namespace
}  // namespace kw::app::test

// The Windows command sheet against Debian's Wine: a private prefix bound to a runtime under the
// support folder's Runtime, the mingw game stand-in run with arguments and a variable.

#include "App/AppTesting.hpp"
#include "App/Support/UntilWhileRunning.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Concurrency/Executor.hpp"
#include "CustomCommand/CustomCommandSheet.hpp"
#include "Foundation/KWPaths.hpp"
#include "ManagedSessions/CustomCommandError.hpp"
#include "ManagedSessions/CustomCommandRunner.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace kw::app {
namespace {

namespace fs = std::filesystem;
using Kind = CustomCommandViewModel::RunStatus::Kind;

void bindBottle(const Bottle& bottle, const fs::path& wine) {
    BottleMetadata metadata;
    metadata.runtimeBin = wine.string();
    metadata.createdAt = "2026-12-14T07:00:00Z";
    std::ofstream(bottle.metadataURL(), std::ios::trunc) << metadata.encode();
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs GUI and worker work, waiting for the runner's threads to post, until `done` or `seconds`.
bool runUntil(ManualExecutor& gui, ManualExecutor& worker, double seconds, const std::function<bool()>& done) {
    return test::untilWhileRunning(
        gui, seconds,
        [&] {
            while (gui.runReady() + worker.runReady() > 0) {
            }
        },
        done);
}

TEST(CustomCommandSheetWineTests, RunsTheStandInThroughTheSheetAndRevealsItsOwnLog) {
    if (!kw::test::DebianWineRuntime::available()) GTEST_SKIP() << "Debian's wine64 is not installed";
    test::application();
    kw::test::TempSupportRoot support;
    const kw::test::DebianWineRuntime managed(support / "Runtime/wine-debian");
    const kw::test::TempDir elsewhere("wine-other");
    const kw::test::DebianWineRuntime other(elsewhere.path() / "wine");

    const Bottle main = kw::test::WinePrefix::makePrivate(support / "Bottles/Main", "Main");
    bindBottle(main, managed.runtime().wineBinary);
    const fs::path game = main.prefix / "drive_c/Games/game.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures/game.exe", game);
    // A second bottle bound to another runtime; the run is refused before Wine starts there.
    const fs::path foreign = support / "Bottles/Other";
    fs::create_directories(foreign / "drive_c");
    std::ofstream(foreign / "system.reg") << "WINE REGISTRY Version 2\n";
    bindBottle(Bottle{"Other", foreign}, other.runtime().wineBinary);

    ManualExecutor gui;
    ManualExecutor worker;
    std::vector<fs::path> revealed;
    auto ports = CustomCommandPorts::standard(
        nullptr, [](const fs::path&, CustomCommandPorts::ExecutableAnswer answer) { answer(std::nullopt); });
    ports.revealFile = [&](const fs::path& file) { revealed.push_back(file); };
    const std::string launcherLog = CustomCommandRunner::logName("Launchers", "Client.exe");
    const auto realRun = ports.run;
    ports.run = [&](const WineRuntime& runtime, const CustomCommandSpec& spec, const CustomCommandPorts::LineHandler& onLine,
                    const CustomCommandPorts::ExitHandler& onExit) {
        auto started = realRun(runtime, spec, onLine, onExit);
        // A launcher client starting in another bottle logs while this command runs, a moment later.
        const auto log = KWPaths::logs() / (launcherLog + "-2099-01-01T00-00-00Z.log");
        std::ofstream(log) << "launcher client\n";
        fs::last_write_time(log, fs::file_time_type::clock::now() + std::chrono::minutes(5));
        return started;
    };

    CustomCommandSheet sheet(Executors{gui, worker}, ports);
    sheet.show();
    auto& model = sheet.model();
    ASSERT_TRUE(runUntil(gui, worker, 120, [&] { return !model.isDiscovering(); }));

    // The managed runtime is listed first, under its honest label and Wine's own version line.
    ASSERT_FALSE(sheet.runtimeRows().empty());
    EXPECT_EQ(sheet.runtimeRows()[0]->accessibleName(), QString::fromUtf8("Local managed runtime \u00b7 Wine"));
    ASSERT_FALSE(model.runtimes().empty());
    EXPECT_TRUE(model.runtimes()[0].version.startsWith(QStringLiteral("wine-8.0"))) << model.runtimes()[0].version.toStdString();
    EXPECT_EQ(model.selectedBottleName(), "Main");
    ASSERT_TRUE(model.runtimeBinding());
    EXPECT_TRUE(model.runtimeBinding()->isResolved);
    EXPECT_TRUE(sheet.runtimeRows()[0]->isChecked());

    sheet.executableField()->setText(QString::fromStdString(game.string()));
    Q_EMIT sheet.executableField()->textEdited(sheet.executableField()->text());
    for (const char* value : {"--print", "4", "--exit", "3", "", "say \"hi\" twice"}) {
        model.addArgument();
        model.setArgumentValue(model.arguments().back().id, QString::fromUtf8(value));
    }
    // Wine's own renderer: the other stacks need components this machine does not have.
    model.setSelectedGraphicsStack(GraphicsStack::wineD3D);
    model.addEnvironmentRow();
    model.setEnvironmentName(model.environmentRows().back().id, QStringLiteral("COMMAND_SHEET_VAR"));
    model.setEnvironmentValue(model.environmentRows().back().id, QStringLiteral("from the sheet"));
    ASSERT_TRUE(runUntil(gui, worker, 10, [&] { return sheet.runButton()->isEnabled(); }))
        << model.formIssue().value_or(QString()).toStdString();

    sheet.runButton()->click();
    ASSERT_TRUE(runUntil(gui, worker, 180, [&] {
        return model.status().kind == Kind::failed || (model.status().kind == Kind::exited && model.latestLogURL());
    }));
    ASSERT_EQ(model.status().kind, Kind::exited)
        << model.statusText().toStdString() << " " << model.errorMessage().value_or(QString()).toStdString();
    // The program's lines follow the runner's own notes, in order; they may trail the exit a moment.
    const auto programLines = [&] {
        const auto& lines = model.outputLines();
        const auto first = std::find(lines.begin(), lines.end(), QStringLiteral("line 1"));
        return std::vector<QString>(first, lines.end());
    };
    EXPECT_TRUE(runUntil(gui, worker, 10, [&] { return programLines().size() >= 4; }));
    EXPECT_EQ(programLines(), (std::vector<QString>{"line 1", "line 2", "line 3", "line 4"}));
    EXPECT_EQ(model.statusText(), QStringLiteral("Direct Wine launcher exited with code 3"));

    const std::string record = readAll(game.parent_path() / "game-record.txt");
    EXPECT_NE(record.find("\"\""), std::string::npos) << record;             // the empty argument
    EXPECT_NE(record.find("say \\\"hi\\\" twice"), std::string::npos) << record; // quoted as one
    EXPECT_NE(record.find("COMMAND_SHEET_VAR=from the sheet"), std::string::npos) << record;

    // The run's own log, not the launcher client's newer one.
    const std::string own = CustomCommandRunner::logName("Main", game);
    ASSERT_TRUE(model.latestLogURL());
    EXPECT_EQ(model.latestLogURL()->filename().string().rfind(own + "-", 0), 0u) << model.latestLogURL()->string();
    model.revealLatestLog();
    EXPECT_EQ(revealed, (std::vector<fs::path>{*model.latestLogURL()}));

    // The bottle bound to another runtime, run with this one: the runner's refusal, as it says it.
    model.setSelectedBottleName("Other");
    ASSERT_TRUE(runUntil(gui, worker, 10, [&] { return model.runtimeBinding().has_value(); }));
    model.setSelectedRuntimeID(model.runtimes()[0].id);
    ASSERT_TRUE(runUntil(gui, worker, 10, [&] { return model.canRun(); }));
    model.run();
    ASSERT_TRUE(runUntil(gui, worker, 60, [&] { return model.status().kind == Kind::failed; }));
    ASSERT_TRUE(model.errorMessage());
    const std::string mismatch = model.errorMessage()->toStdString();
    EXPECT_EQ(mismatch.rfind("Bottle 'Other' is bound to " + other.runtime().wineBinary.string(), 0), 0u) << mismatch;
    EXPECT_NE(mismatch.find("Clone or migrate the bottle explicitly before changing Wine runtimes."), std::string::npos)
        << mismatch;

    // A protected variable: the form names it and Run stays off; the runner, asked all the same,
    // refuses it in its own words before Wine starts.
    model.setSelectedBottleName("Main");
    ASSERT_TRUE(runUntil(gui, worker, 10, [&] { return model.runtimeBinding() && model.runtimeBinding()->isResolved; }));
    model.setEnvironmentName(model.environmentRows().back().id, QStringLiteral("WINEPREFIX"));
    EXPECT_EQ(model.environmentIssue(model.environmentRows().back().id),
              QStringLiteral("WINEPREFIX is managed by Halvorn and cannot be overridden."));
    EXPECT_FALSE(model.canRun());
    EXPECT_FALSE(sheet.runButton()->isEnabled());
    const CustomCommandSpec protectedSpec("Main", game, {}, {{"WINEPREFIX", "/tmp/elsewhere"}}, GraphicsStack::wineD3D,
                                          MoltenVKSelection::automatic(), false);
    try {
        (void)realRun(managed.runtime(), protectedSpec, [](const std::string&) {}, [](int32_t) {});
        ADD_FAILURE() << "the runner started a command with a protected variable";
    } catch (const CustomCommandError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Environment variable 'WINEPREFIX' is managed by Halvorn and cannot be overridden.");
    }

    kw::test::WinePrefix::killServer(main.prefix);
    EXPECT_TRUE(runUntil(gui, worker, 30, [&] { return !LauncherUninstallActivity::isActive(main); }))
        << "no Wine process of the bottle remains";
}

}  // namespace
}  // namespace kw::app

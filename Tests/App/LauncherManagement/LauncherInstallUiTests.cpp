/*
 * Runs launcher installations through LauncherModel against a fake service layer, with the GUI and
 * worker queues pumped by drain(). A test sets failures, hooks or progress values on the fake,
 * calls install() or startInstallation(), drains, and then reads the operation state, the library
 * selection, the retry offer and the cancellation token. The tables reuse one fixture for several
 * rows, so a row that needs a clean model resets model_, and replaces services first where the
 * fake's records matter. Several checks stand before drain() on purpose, since they pin down what
 * the start does at once and what is left to the queues.
 */
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "Foundation/LauncherComponentDelivery.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <functional>
#include <tuple>

namespace kw::app::test {
namespace {

constexpr char installID[] = "5C0D7E21-8B3A-4F60-A1E2-3D4C00000001";
constexpr char installOtherID[] = "5C0D7E21-8B3A-4F60-A1E2-3D4C00000002";
constexpr char downloadStopped[] = "Download stopped. You can retry whenever you\u2019re ready.";

// A fixed createdAt makes the record the same in each run, so nothing in these tests hangs on when
// the entry was made.
LauncherEntry installEntry(const std::string& id, const std::string& name) {
    LauncherEntry entry(id, name, LauncherKind::custom);
    entry.createdAt = 1;
    return entry;
}

class LauncherInstallTest : public AppStateFixture {
public:  // the table rows arrange the fixture through these
    // Built on first use, so a test can arrange services and defaults beforehand. The dependencies
    // are handed over at construction alone, which is why swapping in a new fake has to go
    // together with model_.reset() before the next call.
    LauncherModel& model() {
        if (!model_) {
            model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
            // The chooser answers within the call itself, so no panel and no event loop are
            // involved. It reads chosen at that moment, which lets a row set its answer before or
            // after the model is built; the title is recorded first, so a cancelled panel still
            // leaves its trace.
            model_->chooseInstallerFile = [this](const std::string& title,
                                                 std::function<void(std::optional<std::filesystem::path>)> answer) {
                titles.push_back(title);
                answer(chosen);
            };
        }
        return *model_;
    }

    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
    std::optional<std::filesystem::path> chosen;  // what the file chooser answers
    std::vector<std::string> titles;
    // The quotation marks belong to the name. They show that the name goes into titles and notices
    // unchanged, as in: Ember "Store" is installed.
    const LauncherEntry entry = installEntry(installID, "Ember \"Store\"");
    const LauncherEntry other = installEntry(installOtherID, "Other");
};

// A start is recognised by the fake having recorded an installer, a refusal by the earlier retry
// offer still standing untouched.
TEST_F(LauncherInstallTest, FileChoiceStartsWithTheChosenInstallerOrNothing) {
    struct Case {
        const char* name;
        bool chooseFile;
        std::optional<std::filesystem::path> answer;
        bool starts;
    };
    // An absent answer means two things here: without a panel it stands for the official installer
    // and the installation starts, while from a panel it is a cancel and nothing starts. An empty
    // path from a confirmed panel counts as a cancel too.
    const std::vector<Case> cases{
        {"official installer, no panel", false, std::nullopt, true},
        {"panel cancelled", true, std::nullopt, false},
        {"panel confirmed without a file", true, std::filesystem::path(), false},
        {"a chosen installer", true, std::filesystem::path("/home/user/Downloads/SETUP.EXE"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both are renewed before model() is called again; otherwise the installers recorded by
        // the previous row would be counted in this one.
        services = std::make_shared<FakeLauncherServices>();
        model_.reset();
        titles.clear();
        chosen = c.answer;
        // An offer for a different launcher with a different file serves as the marker: had the
        // cancelled choice begun anything, the offer would name entry or be gone.
        const LauncherModel::RetryInstallation earlier{other, std::filesystem::path("/earlier/setup.msi")};
        model().retryInstallation = earlier;
        model().install(entry, c.chooseFile);
        drain();
        // The whole list is compared, so the panel must be asked exactly once when a file is
        // wanted and not at all otherwise.
        EXPECT_EQ(titles, c.chooseFile ? std::vector<std::string>{"Choose a Windows installer for Ember \"Store\""}
                                       : std::vector<std::string>{});
        if (!c.starts) {
            EXPECT_TRUE(services->installers.empty());
            ASSERT_TRUE(model().retryInstallation);
            EXPECT_EQ(model().retryInstallation->entry.id, installOtherID);
            EXPECT_EQ(model().retryInstallation->installer, earlier.installer);
            EXPECT_FALSE(model().installationCancellation);
            continue;
        }
        ASSERT_EQ(services->installers.size(), 1u);
        // For the official installer both sides are empty optionals. For the chosen file the path
        // has to arrive with its upper-case name and extension as they were picked.
        EXPECT_EQ(services->installers[0], c.answer);
        EXPECT_EQ(services->count("prepareInstalledRuntime"), 1);
    }
}

// Each outcome of an installation: what it shows, what it keeps for a retry, and that the token
// is gone afterwards whatever happened.
TEST_F(LauncherInstallTest, OutcomesShowTheirTextAndKeepTheRetryUntilSuccess) {
    struct Case {
        const char* name;
        // Called once the new fake is in place and the old model is gone. It takes the whole
        // fixture, because some rows install hooks that call back into model() while the work
        // runs.
        std::function<void(LauncherInstallTest&)> arrange;
        std::optional<std::string> notice;
        std::optional<std::string> error;
        bool retryKept;
    };
    const std::vector<Case> cases{
        {"record names an executable", [](LauncherInstallTest&) {},
         std::string("Ember \"Store\" is installed. You can launch it now."), std::nullopt, false},
        {"record names none", [](LauncherInstallTest& t) { t.services->installedExecutable.reset(); },
         std::string("Installer finished. If setup is still open, complete its steps, then choose the launcher\u2019s "
                     "executable in Options."),
         std::nullopt, false},
        {"the engine cannot be prepared",
         [](LauncherInstallTest& t) {
             // Failures are keyed by the name of the service call. The text given here is expected
             // back word for word as the operation's error.
             t.services->failures["prepareInstalledRuntime"] =
                 "The installed engine is missing or damaged. Repair the Halvorn engine, then try again.";
         },
         std::nullopt,
         std::string("The installed engine is missing or damaged. Repair the Halvorn engine, then try again."), true},
        {"the installer is refused",
         [](LauncherInstallTest& t) { t.services->failures["install"] = "Choose a local .exe or .msi installer."; },
         std::nullopt, std::string("Choose a local .exe or .msi installer."), true},
        {"a component the engine needs could not be downloaded (the network stack's words go to the log)",
         [](LauncherInstallTest& t) {
             // A typed TransferError is thrown instead of a plain text, and the expected error is
             // a sentence of the model's side: the host name in the thrown message must not show
             // up in it.
             t.services->during = [](const std::string& call) {
                 if (call == "install")
                     throw LauncherComponentDelivery::TransferError(
                         LauncherComponentDelivery::TransferError::Code::cannotFindHost,
                         "Could not resolve host: updates.halvorn.app");
             };
         },
         std::nullopt,
         std::string("A component the launcher\u2019s engine needs could not be downloaded, so check your network "
                     "connection and choose Retry installation; what the installation already did is kept."),
         true},
        {"stopped before the engine is prepared",
         [](LauncherInstallTest& t) {
             // The stop arrives from inside the service call, so the installation is already under
             // way but the installer has not been asked for. The hook holds a reference to the
             // fixture, which outlives the fake that stores it.
             t.services->during = [&t](const std::string& call) {
                 if (call == "prepareInstalledRuntime") t.model().stop(t.entry);
             };
         },
         std::string(downloadStopped), std::nullopt, true},
        {"stopped during the download (the workspace asks the token)",
         [](LauncherInstallTest& t) {
             // Same stop, one step later: the hook now fires in the install call. The outcome has
             // to match the row before, with a notice, no error and the offer kept.
             t.services->during = [&t](const std::string& call) {
                 if (call == "install") t.model().stop(t.entry);
             };
         },
         std::string(downloadStopped), std::nullopt, true},
        {"the stop ends the installer before the workspace looks",
         [](LauncherInstallTest& t) {
             t.services->during = [&t](const std::string& call) {
                 // Other service calls pass through the same hook, the stop and the refresh among
                 // them, and have to go on undisturbed.
                 if (call != "install") return;
                 // The stop comes first and the exception second, as when the installer process
                 // dies from the stop. The exception's own text then counts as the failure, so
                 // this row expects an error where the two rows above expect the download notice.
                 t.model().stop(t.entry);
                 throw std::runtime_error("Installation stopped. You can run the installer again in this environment.");
             };
         },
         std::nullopt, std::string("Installation stopped. You can run the installer again in this environment."), true},
    };
    const std::filesystem::path file = "/home/user/Downloads/ember-setup.msi";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<FakeLauncherServices>();
        // The refresh at the end of the run reads its records from here. Together with
        // installedIDs below it lets the launcher appear as installed, which the selection after a
        // success waits for.
        services->scan.entries = {entry};
        // The preferences outlive the row. A success writes the launcher's ID there, and the next
        // model would start with it, whereas the rows that fail expect the default, steam.
        defaults->remove("library.selectedLauncher");
        model_.reset();
        c.arrange(*this);
        // The success step only marks the launcher; the runner's refresh makes it the selection.
        services->installedIDs = {installID};
        std::vector<std::optional<std::string>> notices;
        // The signal also fires for changes of progress or busy, so a notice is recorded when it
        // differs from the last one. The history is needed because a stop leaves two notices, and
        // the second replaces the first.
        QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
            if (notices.empty() || notices.back() != model().operation().notice) notices.push_back(model().operation().notice);
        });
        model().startInstallation(entry, file);
        // The token must exist as soon as the start returns, before either queue has run;
        // otherwise a stop right after the start would find nothing to cancel.
        EXPECT_TRUE(model().installationCancellation);
        drain();
        const LauncherOperation& operation = model().operation();
        EXPECT_FALSE(operation.busy);
        EXPECT_EQ(operation.error, c.error);
        EXPECT_FALSE(model().installationCancellation);
        EXPECT_TRUE(operation.stoppingIDs.empty());
        EXPECT_EQ(operation.statusOwnerID, std::optional<std::string>(installID));
        if (services->count(std::string("stop:") + installID) > 0) {
            // Both notices are shown in turn; the later one (the stop's) stays.
            EXPECT_EQ(operation.notice, std::optional<std::string>("Stop requested for Ember \"Store\"."));
            // The row whose installer dies from the stop has no outcome notice to look for; its
            // text was already compared as the error above.
            if (c.notice) {
                EXPECT_NE(std::find(notices.begin(), notices.end(), c.notice), notices.end());
            }
        } else {
            EXPECT_EQ(operation.notice, c.notice);
        }
        if (c.retryKept) {
            ASSERT_TRUE(model().retryInstallation);
            EXPECT_EQ(model().retryInstallation->entry.id, installID);
            EXPECT_EQ(model().retryInstallation->installer, std::optional(file));
            // No selection was stored and the installation did not succeed, so the library still
            // shows the default.
            EXPECT_EQ(model().library().librarySelection, "steam");
        } else {
            EXPECT_FALSE(model().retryInstallation);
            EXPECT_EQ(model().library().librarySelection, installID);
            EXPECT_EQ(defaults->string(StringPreferenceKey{"library.selectedLauncher"}), std::optional<std::string>(installID));
        }
        // Checked for failures as well as successes: a wish left over from a failed run could
        // switch the library at some later refresh.
        EXPECT_FALSE(model().selectAfterInstallation);
    }
}

TEST_F(LauncherInstallTest, RetryRepeatsTheSameInstallerAndAnAcceptedLaunchDropsIt) {
    // The failure stays set for the whole test, so each attempt ends the same way and has to leave
    // a new offer behind.
    services->failures["install"] = "Halvorn is completing another operation. Wait for it to finish or stop it first.";
    const std::filesystem::path file = "/media/installers/Setup.Msi";
    model().startInstallation(entry, file);
    drain();
    ASSERT_TRUE(model().retryInstallation);
    // Copied before use, because the start writes retryInstallation itself; arguments that refer
    // into the optional could change while they are being used.
    const auto retry = *model().retryInstallation;
    model().startInstallation(retry.entry, retry.installer);
    drain();
    // Two attempts give two equal entries, so the retry asked for the file again and did not fall
    // back to a download.
    EXPECT_EQ(services->installers, (std::vector<std::optional<std::filesystem::path>>{file, file}));
    EXPECT_TRUE(model().retryInstallation);

    // Without a chosen file the retry downloads again.
    model().startInstallation(entry, std::nullopt);
    drain();
    EXPECT_EQ(services->installers.back(), std::nullopt);
    EXPECT_EQ(model().retryInstallation->installer, std::nullopt);

    // Any launch the runner accepts, of any launcher, is not an installation: the offer ends.
    model().launch(other);
    // Read before drain(): the offer goes when the launch is accepted, not when it ends.
    EXPECT_FALSE(model().retryInstallation);
    drain();
}

// A start while anything runs or any stop is pending is refused without a trace.
TEST_F(LauncherInstallTest, StartIsRefusedWhileBusyOrStopping) {
    const std::vector<std::pair<const char*, std::function<void(LauncherModel&)>>> cases{
        {"busy", [](LauncherModel& m) { m.editOperation([](LauncherOperation& o) { o.busy = true; }); }},
        {"a stop of another launcher pending",
         [](LauncherModel& m) { m.editOperation([](LauncherOperation& o) { o.stoppingIDs = {installOtherID}; }); }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        model_.reset();
        // Arranged on a new model, since the busy flag or the pending stop of the previous row
        // would otherwise decide this one as well.
        arrange(model());
        const LauncherModel::RetryInstallation earlier{other, std::nullopt};
        model().retryInstallation = earlier;
        const int revision = model().libraryRevision();
        // Both ways in are tried, the one that may ask for a file and the direct one. A refusal
        // has to leave the token, the offer, the revision and the notice as they were.
        model().install(entry, false);
        model().startInstallation(entry, std::filesystem::path("/tmp/setup.exe"));
        drain();
        EXPECT_FALSE(model().installationCancellation);
        EXPECT_EQ(model().retryInstallation->entry.id, installOtherID);
        EXPECT_EQ(model().libraryRevision(), revision);
        // The fake is shared by both rows, which works because neither may reach it.
        EXPECT_TRUE(services->installers.empty());
        EXPECT_FALSE(model().operation().notice);
    }
}

// Lines and download values arrive in the order the workspace gave them, a none clears the bar,
// and all of them land before the runner's reset.
TEST_F(LauncherInstallTest, ProgressLandsInOrderBeforeTheReset) {
    services->installLines = {"Downloading the official installer\u2026", "Running the installer\u2026"};
    // The first value has no total. After the none comes another value, {7, 9}, so the bar has to
    // come back after being cleared, and the reset at the end has something to clear.
    const std::vector<std::optional<LauncherDownloadProgress>> values{
        LauncherDownloadProgress{0, std::nullopt}, LauncherDownloadProgress{4096, 1 << 20},
        LauncherDownloadProgress{1 << 20, 1 << 20}, std::nullopt, LauncherDownloadProgress{7, 9}};
    services->downloadValues = values;
    using Seen = std::tuple<bool, std::string, std::optional<LauncherDownloadProgress>>;
    std::vector<Seen> seen;
    // A state is stored when one of its three parts changes, so signals for other fields leave no
    // duplicates that would upset the comparisons below.
    QObject::connect(&model(), &LauncherModel::operationChanged, [&] {
        const LauncherOperation& o = model().operation();
        Seen now{o.busy, o.progress, o.downloadProgress};
        if (seen.empty() || seen.back() != now) seen.push_back(now);
    });
    model().startInstallation(entry, std::nullopt);
    drain();

    std::vector<std::string> lines;
    std::vector<std::optional<LauncherDownloadProgress>> shown;
    // Equal to seen.size() means that no idle state has been met yet.
    size_t firstIdle = seen.size();
    for (size_t i = 0; i < seen.size(); ++i) {
        const auto& [busy, progress, download] = seen[i];
        // Idle states are left out of both lists. The reset turns {7, 9} into none, and counted as
        // a shown value it would make six where the fake sent five.
        if (!busy) {
            firstIdle = std::min(firstIdle, i);
            continue;
        }
        EXPECT_EQ(firstIdle, seen.size()) << "busy again after the reset";
        if (lines.empty() || lines.back() != progress) lines.push_back(progress);
        // Only a change against the state before counts. From no value the sequence runs to {0,
        // none}, {4096, 1048576}, {1048576, 1048576}, none and {7, 9}: five changes for five
        // values. No two neighbours in the input are equal, or this would lose one.
        if (i > 0 && std::get<2>(seen[i - 1]) != download) shown.push_back(download);
    }
    // The last two lines are those given in installLines; the two preparing lines have to come
    // before them.
    EXPECT_EQ(lines, (std::vector<std::string>{"Preparing\u2026", "Preparing the launcher engine\u2026",
                                               "Downloading the official installer\u2026", "Running the installer\u2026"}));
    EXPECT_EQ(shown, values);
    ASSERT_LT(firstIdle, seen.size());
    EXPECT_EQ(seen.back(), (Seen{false, "", std::nullopt}));
}

// A value that comes after its installation ended, or while another operation holds the model,
// is dropped; it never reaches the model off the GUI thread.
TEST_F(LauncherInstallTest, LateDownloadValuesAreDropped) {
    model().startInstallation(entry, std::nullopt);
    drain();
    ASSERT_TRUE(services->lastDownloadObserver);
    // Held as a copy, so it can be called after the installation it belongs to has finished.
    const auto late = services->lastDownloadObserver;
    late(LauncherDownloadProgress{10, 20});
    EXPECT_FALSE(model().operation().downloadProgress);  // posted, not written from here
    drain();
    EXPECT_FALSE(model().operation().downloadProgress);

    model().launch(other);  // another launcher's operation now holds the model
    ASSERT_TRUE(model().operation().busy);
    late(LauncherDownloadProgress{15, 20});
    // Just the GUI queue runs here. The launch's work stays on the worker queue and the model
    // stays busy, so the late value meets a foreign operation; drain() would have finished the
    // launch first.
    gui.runReady();
    EXPECT_FALSE(model().operation().downloadProgress);
    drain();
}

// The completion clears the token only while it is its own: the pair compares by identity.
TEST_F(LauncherInstallTest, CompletionLeavesAnotherTokenAlone) {
    model().startInstallation(entry, std::nullopt);
    // The replacement carries the same launcher ID but is a different object. A completion that
    // compared IDs would clear it, and the newer token could no longer be cancelled.
    const auto replacement = std::make_shared<LauncherInstallCancellation>();
    model().installationCancellation = LauncherModel::Token{installID, replacement};
    drain();
    ASSERT_TRUE(model().installationCancellation);
    EXPECT_EQ(model().installationCancellation->token, replacement);
}

}  // namespace
}  // namespace kw::app::test

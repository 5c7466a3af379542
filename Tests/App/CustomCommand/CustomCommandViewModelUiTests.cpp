/*
 * Exercises the custom command form's view model from discovery to exit, with scripted runtimes
 * and a scripted runner in place of Wine. A test fills the fixture's fields (candidates, versions,
 * installed components, refusals), builds a model and calls it as the sheet would. Background work
 * and its answers wait on the gui and worker executors, so checks made before drain() see the
 * state in between and checks after it see the settled one. Order therefore matters: discovery
 * inputs are set before the model loads, and the runner's script before the drain that starts the
 * command. Runs are then steered through the line and exit handlers the runner was given.
 */
#include "App/CustomCommand/CommandFixture.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "CustomCommand/CustomCommandViewModel.hpp"
#include "Foundation/KWPaths.hpp"
#include "ManagedSessions/CustomCommandError.hpp"
#include "ManagedSessions/CustomCommandRunner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kw::app {
namespace {

using namespace commandtest;

// Keeps the model's own order, so comparing the result checks the sorting as well as which bottles
// are listed.
std::vector<std::string> bottleNames(const Model& model) {
    std::vector<std::string> names;
    for (const auto& bottle : model.bottles()) names.push_back(bottle.name);
    return names;
}

TEST_F(CommandFixture, DiscoveryListsFinishedBottlesInFinderOrderAndEachRuntimeOnce) {
    // Created out of order on purpose. Numbers compare by value and case is ignored, which gives
    // game1, Game2, game10; plain byte order would give Game2, game1, game10.
    for (const char* name : {"game10", "Game2", "game1"}) makeBottle(name);
    // From here come four entries that must not be listed, each for another reason: a regular
    // file, a name starting with a dot, a folder holding just drive_c, and a bottle that still
    // carries its creation marker.
    writeFile(KWPaths::bottles() / "plain-file", "not a bottle");
    makeBottle(".hidden");
    fs::create_directories(KWPaths::bottles() / "no-registry/drive_c");
    writeFile(makeBottle("interrupted") / ".kestrelwick-creating", "");

    const auto managed = scriptRuntime(support / "Runtime/wine-9/bin");
    fs::create_directories(support / "Linked");
    // The two bin paths differ as text but lead to the same directory, so the duplicate shows up
    // only once the link is resolved. Comparing the paths as written would list this runtime
    // twice.
    fs::create_symlink(managed.binDirectory, support / "Linked/bin");
    const WineRuntime linked{WineRuntime::Kind::wine, support / "Linked/bin", support / "Linked/bin/wine"};
    const auto silent = scriptRuntime(support / "Elsewhere/silent/bin");
    const auto unstartable = scriptRuntime(support / "Elsewhere/broken/bin", WineRuntime::Kind::gptk);
    const auto outside = scriptRuntime(support / "Elsewhere/cx/bin", WineRuntime::Kind::crossover);
    candidates = {managed, linked, silent, unstartable, outside};
    // The version is the first line with text in it: the two blank lines are skipped and "second
    // line" is ignored, leaving "wine-9.0". The silent runtime has an empty answer and shows
    // "version unknown", while the unstartable one has no entry here and shows "unknown".
    versions[managed.wineBinary.string()] = "\n\nwine-9.0\nsecond line";
    versions[linked.wineBinary.string()] = "wine-linked";
    versions[silent.wineBinary.string()] = "";
    versions[outside.wineBinary.string()] = "cx 24";

    auto model = makeModel();
    // The bottles are already on disk, but the model has not looked yet and so reports none. Once
    // loading starts, the loading message takes the place of this one until discovery ends.
    EXPECT_EQ(model->formIssue(), QStringLiteral("Initialize a bottle first."));
    model->loadLocalOptionsIfNeeded();
    EXPECT_TRUE(model->isDiscovering());
    EXPECT_EQ(model->formIssue(), QString::fromUtf8("Loading local configuration\u2026"));
    drain();
    EXPECT_FALSE(model->isDiscovering());

    EXPECT_EQ(bottleNames(*model), (std::vector<std::string>{"game1", "Game2", "game10"}));
    EXPECT_EQ(model->selectedBottleName(), "game1");

    struct Row {
        QString label;
        QString version;
    };
    // The rows keep the order of the candidates, less the linked duplicate. The label depends on
    // place as well as kind: the runtime under the support folder's Runtime is called managed,
    // while the silent one under Elsewhere is merely found locally.
    const std::vector<Row> expected{
        {QString::fromUtf8("Local managed runtime \u00b7 Wine"), QStringLiteral("wine-9.0")},
        {QStringLiteral("Wine found locally"), QStringLiteral("version unknown")},
        {QString::fromUtf8("Apple GPTK Wine \u00b7 user-installed"), QStringLiteral("unknown")},
        {QStringLiteral("Legacy compatibility build found locally"), QStringLiteral("cx 24")},
    };
    // Stops the test on a wrong count, because the loop below indexes the model's list by the
    // expected size.
    ASSERT_EQ(model->runtimes().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model->runtimes()[i].label, expected[i].label);
        EXPECT_EQ(model->runtimes()[i].version, expected[i].version);
    }
    EXPECT_EQ(model->runtimes()[0].runtime, managed); // the first of the linked pair stays

    // A second showing of the same model finds nothing again.
    model->loadLocalOptionsIfNeeded();
    EXPECT_FALSE(model->isDiscovering());
}

TEST_F(CommandFixture, DiscoveryResultsOfAClosedSheetAreDropped) {
    makeBottle("Main");
    auto model = makeModel();
    model->loadLocalOptionsIfNeeded();
    // Running the worker alone finishes the lookup but leaves its answer waiting for the gui
    // executor. The model is destroyed at exactly that point, so the later drain delivers a result
    // whose receiver is gone.
    worker.runReady();
    model.reset();
    EXPECT_NO_FATAL_FAILURE(drain());
}

TEST_F(CommandFixture, EachBindingRowAndTheBoundRuntimeAddedOnce) {
    // Both runtimes exist on disk, but only the first is offered to discovery. The second can
    // reach the model's list solely through the binding of i-unlisted.
    const auto listed = scriptRuntime(support / "Runtime/wine-9/bin");
    const auto unlisted = scriptRuntime(support / "Elsewhere/wine-8/bin");
    candidates = {listed};

    makeBottle("a-unbound");
    writeFile(makeBottle("b-empty") / "kestrelwick.json", R"({"runtime_bin":"","created_at":"x"})");
    writeFile(makeBottle("c-garbage") / "kestrelwick.json", "{not json");
    const auto fifoBottle = makeBottle("d-fifo");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. Metadata has to be recognised as not being a regular file, or the read would hang
    // and the drain with it.
    ASSERT_EQ(::mkfifo((fifoBottle / "kestrelwick.json").c_str(), 0600), 0);
    writeFile(makeBottle("e-oversized") / "kestrelwick.json", std::string(5 * 1024 * 1024, ' '));
    bind(makeBottle("f-missing"), support / "Gone/bin/wine");
    // Readable here, but not a whole record: the binding cannot be resolved.
    writeFile(makeBottle("g-partial") / "kestrelwick.json",
              R"({"runtime_bin":")" + unlisted.wineBinary.string() + R"("})");
    bind(makeBottle("h-listed"), listed.wineBinary);
    bind(makeBottle("i-unlisted"), unlisted.wineBinary);

    auto model = makeModel();
    model->loadLocalOptionsIfNeeded();
    drain();

    const QString unbound = QStringLiteral("No runtime was selected automatically. Choose one explicitly only if this "
                                           "is an intentional legacy-bottle diagnostic.");
    const QString unreadable = QStringLiteral("The metadata cannot identify a runtime. No fallback runtime was selected.");
    const QString missing =
        QStringLiteral("The recorded Wine binary is missing or is not executable. No fallback runtime was selected.");
    const QString unresolved =
        QStringLiteral("The recorded binary could not be classified safely. No fallback runtime was selected.");
    const QString bound =
        QStringLiteral("Selected from this bottle's persisted binding; no global runtime fallback was used.");
    // An unreadable binding shows the path of the metadata file itself, since no binary could be
    // learned from it. The later cases, where a binary was recorded, show that binary's path
    // instead.
    auto metadataOf = [](const char* name) {
        return std::optional<QString>(QString::fromStdString((KWPaths::bottles() / name / "kestrelwick.json").string()));
    };
    const auto q = [](const fs::path& path) { return std::optional<QString>(QString::fromStdString(path.string())); };
    // An empty `selected` means that no runtime may be chosen for the bottle, which the loop also
    // checks through the form's request to choose one.
    struct Case {
        const char* bottle;
        Model::RuntimeBindingPresentation binding;
        std::string selected;
    };
    const std::vector<Case> cases{
        {"a-unbound", {"Bottle has no runtime binding", "unbound", std::nullopt, unbound, false}, ""},
        {"b-empty", {"Bottle runtime binding is unreadable", "unknown", metadataOf("b-empty"), unreadable, false}, ""},
        {"c-garbage", {"Bottle runtime binding is unreadable", "unknown", metadataOf("c-garbage"), unreadable, false}, ""},
        {"d-fifo", {"Bottle runtime binding is unreadable", "unknown", metadataOf("d-fifo"), unreadable, false}, ""},
        {"e-oversized",
         {"Bottle runtime binding is unreadable", "unknown", metadataOf("e-oversized"), unreadable, false},
         ""},
        {"f-missing",
         {"Bottle runtime is unavailable", "family unverified", q(support / "Gone/bin/wine"), missing, false},
         ""},
        {"g-partial",
         {"Bottle runtime cannot be resolved", "family unverified", q(unlisted.wineBinary), unresolved, false},
         ""},
        {"h-listed",
         {"Bottle runtime binding", "Wine", q(listed.wineBinary), bound, true},
         Model::runtimeKey(listed)},
        {"i-unlisted",
         {"Bottle runtime binding", "Wine", q(unlisted.wineBinary), bound, true},
         Model::runtimeKey(unlisted)},
    };
    // One model goes through all the cases, so each bottle also proves that nothing leaks from the
    // one before. Moving from h-listed to i-unlisted, for instance, must clear the selected
    // runtime at once and fill it again only after the drain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bottle);
        model->setSelectedBottleName(c.bottle);
        // Nothing is selected while the bottle's own binding is being read.
        EXPECT_EQ(model->selectedRuntimeID(), "");
        drain();
        // The next line dereferences the binding, so a missing one has to end the test here.
        ASSERT_TRUE(model->runtimeBinding());
        EXPECT_EQ(*model->runtimeBinding(), c.binding);
        EXPECT_EQ(model->selectedRuntimeID(), c.selected);
        if (c.selected.empty()) {
            EXPECT_EQ(model->formIssue(), QStringLiteral("Choose a Wine runtime."));
        }
    }

    // One row came from discovery and one from i-unlisted's binding; the missing binary of
    // f-missing added none. The added row was not asked for its version, so it carries the fixed
    // text "bound runtime".
    ASSERT_EQ(model->runtimes().size(), 2u);
    EXPECT_EQ(model->runtimes()[1].version, QStringLiteral("bound runtime"));
    EXPECT_EQ(model->runtimes()[1].label, QStringLiteral("Wine found locally"));
    // Going to an unbound bottle and back makes the model resolve i-unlisted's binding a second
    // time. The runtime is already in the list by then and must not be appended again, so the
    // count stays at 2.
    model->setSelectedBottleName("a-unbound");
    drain();
    model->setSelectedBottleName("i-unlisted");
    drain();
    EXPECT_EQ(model->runtimes().size(), 2u);
}

TEST_F(CommandFixture, AFasterSecondBottleChangeIsNotOverwrittenByTheFirst) {
    const auto wine = scriptRuntime(support / "Runtime/wine-9/bin");
    candidates = {wine};
    makeBottle("a");
    bind(makeBottle("b"), wine.wineBinary);
    auto model = makeModel();
    model->loadLocalOptionsIfNeeded();
    drain();
    // There is no drain between the two changes, so the lookup for b is still pending when a is
    // chosen. If b's answer were applied regardless of the current bottle, it could leave a
    // showing b's binding and b's runtime selected.
    model->setSelectedBottleName("b");
    model->setSelectedBottleName("a");
    drain();
    EXPECT_EQ(model->runtimeBinding()->title, QStringLiteral("Bottle has no runtime binding"));
    EXPECT_EQ(model->selectedRuntimeID(), "");
}

TEST_F(CommandFixture, StackAndMoltenVKLabelsFollowTheInstalledComponents) {
    const QString missing = QString::fromUtf8(" \u2014 component not installed");
    struct Case {
        std::map<GraphicsComponentID, bool> installed;
        GraphicsStack stack;
        QString label;
    };
    using C = GraphicsComponentID;
    const std::map<C, bool> all{{C::dxmt, true}, {C::dxvk, true}, {C::dxvkMacOS, true}, {C::vkd3dProton, true},
                                {C::moltenVK, true}};
    // Pairs of rows show what a stack depends on. DXVK alone is not enough for its stack, but DXVK
    // with MoltenVK is. VKD3D-Proton is still missing with dxvk, dxvkMacOS and moltenVK, and
    // becomes available with the full set. DXVK macOS and Software CEF stay missing even with the
    // full set, while DXMT, D3DMetal, WineD3D and MoltenVK carry no such mark with nothing
    // installed.
    const std::vector<Case> cases{
        {all, GraphicsStack::softwareCEF, "Software CEF" + missing},
        {{}, GraphicsStack::dxmt, "DXMT"},
        {{}, GraphicsStack::d3dMetalUser, "Apple D3DMetal"},
        {{{C::dxvk, true}}, GraphicsStack::dxvk, "DXVK" + missing},
        {{{C::dxvk, true}, {C::moltenVK, true}}, GraphicsStack::dxvk, "DXVK"},
        {all, GraphicsStack::dxvkMacOS, "DXVK macOS" + missing},
        {{{C::dxvk, true}, {C::dxvkMacOS, true}, {C::moltenVK, true}}, GraphicsStack::vkd3d, "VKD3D-Proton" + missing},
        {all, GraphicsStack::vkd3d, "VKD3D-Proton"},
        {{}, GraphicsStack::wineD3D, "WineD3D"},
        {{}, GraphicsStack::moltenVK, QString::fromUtf8("Vulkan \u00b7 MoltenVK")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // Set before the model is built and loaded, with a new model for each case, so no
        // component state carries over from the previous row.
        installed = c.installed;
        auto model = makeModel();
        model->loadLocalOptionsIfNeeded();
        drain();
        EXPECT_EQ(model->graphicsStackLabel(c.stack), c.label);
        // The label and the availability must agree: a stack counts as available exactly when its
        // label lacks the missing suffix.
        EXPECT_EQ(model->isGraphicsStackAvailable(c.stack), !c.label.endsWith(missing));
    }

    installed = {};
    auto model = makeModel();
    model->loadLocalOptionsIfNeeded();
    drain();
    EXPECT_EQ(model->moltenVKLabel(MoltenVKSelection::Source::automatic), QStringLiteral("Automatic"));
    // No runtime is selected, so nothing can say the built-in copy is there.
    EXPECT_EQ(model->moltenVKLabel(MoltenVKSelection::Source::bundled), "Validated built-in" + missing);
    EXPECT_EQ(model->moltenVKLabel(MoltenVKSelection::Source::installed), "Installed component" + missing);
}

// The sheet offers what a launch on the selected runtime accepts: a stack the runtime refuses is
// marked unavailable, the form names the refusal and nothing runs; another runtime that serves it
// offers it again.
TEST_F(CommandFixture, AStackTheSelectedRuntimeRefusesIsNotOffered) {
    const auto refusing = scriptRuntime(support / "Runtime/refusing/bin");
    const auto serving = scriptRuntime(support / "Runtime/serving/bin");
    const std::string why = "The selected Wine runtime does not contain Halvorn's public per-executable D3DMetal loader "
                            "patch. A GPTK import alone cannot route its builtin modules safely.";
    // The refusal is keyed by binary and stack together. It therefore affects D3DMetal on this one
    // runtime, leaving WineD3D here and D3DMetal on the serving runtime available.
    refused[{refusing.wineBinary.string(), GraphicsStack::d3dMetalUser}] = why;
    candidates = {refusing, serving};
    bind(makeBottle("Main"), refusing.wineBinary);
    auto model = makeModel();
    model->loadLocalOptionsIfNeeded();
    drain();
    model->setExecutablePath(QString::fromStdString(makeExe().string()));
    model->setSelectedGraphicsStack(GraphicsStack::d3dMetalUser);
    drain();
    EXPECT_FALSE(model->isGraphicsStackAvailable(GraphicsStack::d3dMetalUser));
    // The suffix differs from the "component not installed" one: here the runtime turns the stack
    // down, and installing a component is not offered as the remedy. The full reason appears in
    // the form message, word for word.
    EXPECT_EQ(model->graphicsStackLabel(GraphicsStack::d3dMetalUser), QString::fromUtf8("Apple D3DMetal \u2014 unavailable"));
    EXPECT_EQ(model->formIssue(), QString::fromStdString(why));
    EXPECT_FALSE(model->canRun());
    EXPECT_TRUE(model->isGraphicsStackAvailable(GraphicsStack::wineD3D));

    // No drain follows this change. The label, the availability and the form message must already
    // match the new runtime when the setter returns.
    model->setSelectedRuntimeID(CustomCommandViewModel::runtimeKey(serving));
    EXPECT_TRUE(model->isGraphicsStackAvailable(GraphicsStack::d3dMetalUser));
    EXPECT_EQ(model->graphicsStackLabel(GraphicsStack::d3dMetalUser), QStringLiteral("Apple D3DMetal"));
    EXPECT_EQ(model->formIssue(), std::nullopt);
}

TEST_F(CommandFixture, EnvironmentMessagesInTheirOrder) {
    auto model = makeModel();
    struct Case {
        QString name;
        QString value;
        std::optional<QString> issue;
    };
    // Built from a QChar because a QString made from a plain C string ends at the first null,
    // which would drop the very character under test.
    const QString zero(QChar(u'\0'));
    // The checks run from top to bottom and the first that applies wins. A name of just a space
    // and a line break counts as empty, not as one with surrounding whitespace, while " PATH" has
    // something left after trimming and gets the whitespace message.
    const std::vector<Case> cases{
        {"", "", QStringLiteral("Enter a variable name or remove this row.")},
        {" \n", "", QStringLiteral("Enter a variable name or remove this row.")},
        {" PATH", "", QStringLiteral("Remove leading or trailing whitespace from the name.")},
        {"A=B", "", QStringLiteral("Variable names cannot contain '=' or a null byte.")},
        {"A" + zero, "", QStringLiteral("Variable names cannot contain '=' or a null byte.")},
        {"GOOD", "x" + zero, QStringLiteral("The value contains an invalid null byte.")},
        {"WINEPREFIX", "", QStringLiteral("WINEPREFIX is managed by Halvorn and cannot be overridden.")},
        {"MY_FLAG", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        model->addEnvironmentRow();
        const QUuid id = model->environmentRows().back().id;
        model->setEnvironmentName(id, c.name);
        model->setEnvironmentValue(id, c.value);
        EXPECT_EQ(model->environmentIssue(id), c.issue);
        // Removing the row lets each name be judged alone; rows left behind could turn up as
        // duplicates in a later case.
        model->removeEnvironmentRow(id);
    }

    // Foo and foo both report; a protected key that is also a duplicate says it is protected.
    for (const char* name : {"Foo", " foo", "foo", "WINEPREFIX", "wineprefix"}) {
        model->addEnvironmentRow();
        model->setEnvironmentName(model->environmentRows().back().id, QString::fromUtf8(name));
    }
    const auto& rows = model->environmentRows();
    // Names are compared without regard to case, so "Foo" and "foo" collide. " foo" reports its
    // whitespace first, and the two protected names report protection ahead of duplication. The
    // message repeats the name as typed, hence the lower-case "wineprefix" in the last one.
    EXPECT_EQ(model->environmentIssue(rows[0].id), QStringLiteral("Variable names must be unique."));
    EXPECT_EQ(model->environmentIssue(rows[1].id), QStringLiteral("Remove leading or trailing whitespace from the name."));
    EXPECT_EQ(model->environmentIssue(rows[2].id), QStringLiteral("Variable names must be unique."));
    EXPECT_EQ(model->environmentIssue(rows[3].id), QStringLiteral("WINEPREFIX is managed by Halvorn and cannot be overridden."));
    EXPECT_EQ(model->environmentIssue(rows[4].id), QStringLiteral("wineprefix is managed by Halvorn and cannot be overridden."));
}

TEST_F(CommandFixture, FormMessagesInTheirOrder) {
    // No runtime at all.
    makeBottle("Main");
    {
        auto model = makeModel();
        model->loadLocalOptionsIfNeeded();
        drain();
        EXPECT_EQ(model->formIssue(), QStringLiteral("Install a supported Wine runtime first."));
        // There is still no runtime, yet the message changes: an unknown bottle is reported ahead
        // of a missing runtime.
        model->setSelectedBottleName("Nope");
        drain();
        EXPECT_EQ(model->formIssue(), QStringLiteral("Choose a bottle."));
    }

    auto model = readyModel();
    // Keeps the valid path of the ready form. The path cases below overwrite it, and it is put
    // back before arguments and variables are checked, as a bad path could otherwise hide their
    // messages.
    const auto exe = model->executablePath();
    model->setSelectedGraphicsStack(GraphicsStack::dxvkMacOS);
    EXPECT_EQ(model->formIssue(),
              QStringLiteral("Install or repair the selected graphics stack in a game's Graphics settings first."));
    model->setSelectedGraphicsStack(GraphicsStack::moltenVK);
    model->setSelectedMoltenVKSource(MoltenVKSelection::Source::installed);
    EXPECT_EQ(model->formIssue(), QStringLiteral("The selected MoltenVK source is not available."));
    // Stacks that do not use MoltenVK ignore the source.
    model->setSelectedGraphicsStack(GraphicsStack::dxmt);
    EXPECT_EQ(model->formIssue(), std::nullopt);

    struct Case {
        QString path;
        std::optional<QString> issue;
    };
    writeFile(support / "Programs/LOUD.EXE", "MZ");
    // A directory whose name ends in .exe passes the check on the ending, so it shows that the
    // path must also be a file. LOUD.EXE shows the reverse side: the ending is accepted in
    // capitals.
    fs::create_directories(support / "Programs/folder.exe");
    const auto inPrograms = [&](const char* name) { return QString::fromStdString((support / "Programs" / name).string()); };
    const std::vector<Case> cases{
        {"", QStringLiteral("Choose a Windows .exe.")},
        {inPrograms("notes.txt"), QStringLiteral("Executable must end in .exe.")},
        {QStringLiteral("C:\\Games\\game.exe"), QStringLiteral("The selected executable does not exist.")},
        {inPrograms("absent.exe"), QStringLiteral("The selected executable does not exist.")},
        {inPrograms("folder.exe"), QStringLiteral("The selected executable does not exist.")},
        {inPrograms("LOUD.EXE"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        model->setExecutablePath(c.path);
        // The file check is queued rather than made in the setter, so the message and canRun() are
        // settled only after this.
        drain();
        EXPECT_EQ(model->formIssue(), c.issue);
        EXPECT_EQ(model->canRun(), !c.issue);
    }

    model->setExecutablePath(exe);
    model->addArgument();
    model->setArgumentValue(model->arguments().back().id, QString(QChar(u'\0')));
    // A blank row is already an error, so the form now has two faults at once. The argument is
    // reported first, and removing it brings out the variable's message without another drain.
    model->addEnvironmentRow();
    drain();
    EXPECT_EQ(model->formIssue(), QStringLiteral("An argument contains an invalid null byte."));
    model->removeArgument(model->arguments().back().id);
    EXPECT_EQ(model->formIssue(), QStringLiteral("Fix the highlighted environment variable."));
    EXPECT_FALSE(model->canRun());
}

// The chooser returns at once and the model takes the file only when the panel answers; a
// cancel changes nothing, and an answer after the model is gone is dropped.
TEST_F(CommandFixture, TheChooserAnswersWhenThePanelClosesStartingBesideTheExecutableElseInDriveC) {
    const auto wine = scriptRuntime(support / "Runtime/wine-9/bin");
    candidates = {wine};
    const auto prefix = makeBottle("Main");
    auto model = makeModel();
    model->loadLocalOptionsIfNeeded();
    drain();

    // The first panel is cancelled with nothing chosen before, so the path must stay unset. The
    // third is cancelled after Setup.exe was taken, and must leave that path alone.
    model->chooseExecutable();
    closePanel(std::nullopt);
    EXPECT_EQ(model->executableURL(), std::nullopt);
    const auto exe = makeExe("Setup.exe");
    model->chooseExecutable();
    EXPECT_EQ(model->executableURL(), std::nullopt);  // the panel is still open
    closePanel(exe);
    EXPECT_EQ(model->executablePath(), QString::fromStdString(exe.string()));
    model->chooseExecutable();
    closePanel(std::nullopt);
    EXPECT_EQ(model->executablePath(), QString::fromStdString(exe.string()));
    // The recorded starting folders show the rule: with no executable chosen the panel opens in
    // the selected bottle's drive_c, and afterwards in the folder of the chosen file. The count is
    // asserted first because the entries are read by index.
    ASSERT_EQ(chooserStarts.size(), 3u);
    EXPECT_EQ(chooserStarts[0], prefix / "drive_c");
    EXPECT_EQ(chooserStarts[2], exe.parent_path());
    // Empties both queues, so that the zero counted at the end can speak only for the answer that
    // arrives after the model is gone.
    drain();

    model->chooseExecutable();
    model.reset();
    closePanel(makeExe("Other.exe"));
    EXPECT_EQ(gui.runReady() + worker.runReady(), 0);  // no file check was asked for
}

TEST_F(CommandFixture, RemovingOneOfTwoEqualRowsKeepsTheOther) {
    auto model = makeModel();
    // Two new rows have the same blank content, so the id is all that tells them apart. The first
    // argument is removed here and the second variable below, which covers a match by content that
    // would take the wrong row from either end.
    model->addArgument();
    model->addArgument();
    const QUuid first = model->arguments()[0].id;
    const QUuid second = model->arguments()[1].id;
    model->removeArgument(first);
    ASSERT_EQ(model->arguments().size(), 1u);
    EXPECT_EQ(model->arguments()[0].id, second);

    model->addEnvironmentRow();
    model->addEnvironmentRow();
    const QUuid keep = model->environmentRows()[0].id;
    model->removeEnvironmentRow(model->environmentRows()[1].id);
    ASSERT_EQ(model->environmentRows().size(), 1u);
    EXPECT_EQ(model->environmentRows()[0].id, keep);
}

// MARK: - Runs

TEST_F(CommandFixture, ARunSendsTheFormAndTwoQuickPressesStartOneCommand) {
    auto model = readyModel();
    model->addArgument(); // empty: sent as an empty argument
    model->addArgument();
    model->setArgumentValue(model->arguments()[1].id, QStringLiteral("two words"));
    model->addEnvironmentRow();
    model->setEnvironmentName(model->environmentRows()[0].id, QStringLiteral("MY_FLAG"));
    model->setEnvironmentValue(model->environmentRows()[0].id, QStringLiteral(" spaced "));
    model->setSelectedGraphicsStack(GraphicsStack::wineD3D);
    // WineD3D does not use MoltenVK, so this choice cannot block the run. It is still passed on in
    // the spec, as the installed source with its version "1.2.3".
    model->setSelectedMoltenVKSource(MoltenVKSelection::Source::installed);
    model->setCreateLog(false);

    model->run();
    EXPECT_EQ(model->status().kind, Kind::starting);
    EXPECT_EQ(model->statusText(), QString::fromUtf8("Starting Wine off the UI thread\u2026"));
    EXPECT_FALSE(model->canRun());
    // The first start is still queued at this point, so what stops this press is the starting
    // status, not a live process. The press further down, after the drain, is stopped by the
    // running process instead. The runner must count one call in both cases.
    model->run();
    drain();
    ASSERT_EQ(runner->calls, 1);
    const auto& spec = runner->specs[0];
    EXPECT_EQ(spec.bottleName, "Main");
    // Values reach the runner untouched: the blank argument keeps its place, "two words" stays one
    // argument, and the variable's value keeps its outer spaces, although a name with such spaces
    // would be refused.
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{"", "two words"}));
    EXPECT_EQ(spec.environment, (std::map<std::string, std::string>{{"MY_FLAG", " spaced "}}));
    EXPECT_EQ(spec.graphicsStack, GraphicsStack::wineD3D);
    EXPECT_EQ(spec.moltenVK, MoltenVKSelection::installed("1.2.3"));
    EXPECT_FALSE(spec.createLog);
    EXPECT_EQ(model->status().kind, Kind::running);
    EXPECT_EQ(model->statusText(), QStringLiteral("Direct Wine launcher is running"));
    EXPECT_TRUE(model->hasActiveProcess());
    EXPECT_EQ(model->latestLogURL(), std::nullopt);
    model->run();
    drain();
    EXPECT_EQ(runner->calls, 1);
}

TEST_F(CommandFixture, OutputKeepsTheNewest300LinesInOrder) {
    auto model = readyModel();
    model->run();
    drain();
    int batches = 0;
    // Connected after the start has been drained, so changes made by starting the run are not
    // counted.
    QObject::connect(model.get(), &Model::outputChanged, [&] { ++batches; });
    for (int i = 1; i <= 301; ++i) runner->onLine("line " + std::to_string(i));
    drain();
    ASSERT_EQ(model->outputLines().size(), 300u);
    EXPECT_EQ(model->outputLines().front(), QStringLiteral("line 2"));
    EXPECT_EQ(model->outputLines().back(), QStringLiteral("line 301"));
    EXPECT_EQ(batches, 1); // the lines crossed together
}

TEST_F(CommandFixture, ExitCodesShowTheirTextSymbolAndColour) {
    struct Case {
        int32_t code;
        const char* symbol;
        const ColorToken* colour;
    };
    // Zero alone counts as success. The negative code checks that the sign survives into the text
    // and that the warning look does not depend on the code being positive.
    for (const auto& c : {Case{0, "checkmark.circle.fill", &DS::good},
                          Case{1, "exclamationmark.triangle.fill", &DS::warn},
                          Case{-1, "exclamationmark.triangle.fill", &DS::warn}}) {
        SCOPED_TRACE(c.code);
        auto model = readyModel();
        EXPECT_EQ(model->statusText(), QStringLiteral("Ready"));
        EXPECT_EQ(model->statusSymbol(), QStringLiteral("circle"));
        model->run();
        drain();
        runner->onExit(c.code);
        drain();
        EXPECT_EQ(model->status(), (Model::RunStatus{Kind::exited, c.code}));
        EXPECT_EQ(model->statusText(), QStringLiteral("Direct Wine launcher exited with code ") + QString::number(c.code));
        EXPECT_EQ(model->statusSymbol(), QString::fromUtf8(c.symbol));
        // Compares addresses, so the model has to return the shared colour token itself; a copy
        // with equal values would fail.
        EXPECT_EQ(&model->statusColor(), c.colour);
        EXPECT_FALSE(model->hasActiveProcess());
        EXPECT_TRUE(model->canRun());
    }
}

TEST_F(CommandFixture, AnExitBeforeTheStartResultStaysExited) {
    auto model = readyModel();
    // This script runs inside the start call, so the line and the exit are reported before the
    // start has returned. The start's result arrives last and must not set the status back to
    // running, which would leave the form waiting for an exit that has already come.
    runner->duringStart = [script = runner](const CustomCommandSpec&) {
        script->onLine("only line");
        script->onExit(0);
    };
    model->run();
    drain();
    EXPECT_EQ(model->status(), (Model::RunStatus{Kind::exited, 0}));
    EXPECT_FALSE(model->hasActiveProcess());
    EXPECT_EQ(model->outputLines(), (std::vector<QString>{QStringLiteral("only line")}));
}

TEST_F(CommandFixture, ARefusalShowsTheRunnersTextAndTheNextRunStartsClean) {
    auto model = readyModel();
    const auto refusal = CustomCommandError::protectedEnvironmentKey("WINEPREFIX");
    runner->duringStart = [refusal, script = runner](const CustomCommandSpec&) {
        // Leaves a line behind before failing, so that the next run has both old output and an old
        // error to clear.
        script->onLine("printed before the refusal");
        throw refusal;
    };
    model->run();
    drain();
    EXPECT_EQ(model->status().kind, Kind::failed);
    EXPECT_EQ(model->statusText(), QStringLiteral("Command could not be started"));
    EXPECT_EQ(model->statusSymbol(), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(&model->statusColor(), &DS::bad);
    EXPECT_EQ(model->errorMessage(), QString::fromStdString(refusal.what()));
    EXPECT_FALSE(model->hasActiveProcess());

    runner->duringStart = nullptr;
    model->run();
    // Checked before the drain: run() itself clears the error and the output, without waiting for
    // the runner.
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_TRUE(model->outputLines().empty());
    drain();
    EXPECT_EQ(model->status().kind, Kind::running);
}

// A stack whose component is missing is refused in the form's own words, not the game sheet's
// ("DXMT needs DXMT. Install it in this game's Graphics settings…"); other plan refusals keep
// their text.
TEST_F(CommandFixture, AMissingStackComponentReadsAsTheFormSaysIt) {
    struct Case {
        GraphicsStackSessionPlanError refusal;
        QString shown;
    };
    const auto invalid = GraphicsStackSessionPlanError::componentInvalid("dxmt", "the payload changed.");
    for (const Case& c : {Case{GraphicsStackSessionPlanError::componentNotInstalled("DXMT", "DXMT"),
                               QStringLiteral("Install or repair the selected graphics stack in a game's Graphics "
                                              "settings first.")},
                          Case{invalid, QString::fromStdString(invalid.what())}}) {
        auto model = readyModel();
        // The refusal is copied into the function because the runner keeps it after the loop's
        // list of cases is gone.
        runner->duringStart = [refusal = c.refusal](const CustomCommandSpec&) { throw refusal; };
        model->run();
        drain();
        EXPECT_EQ(model->status().kind, Kind::failed);
        EXPECT_EQ(model->errorMessage(), c.shown);
    }
}

TEST_F(CommandFixture, AnEarlierRunsLateOutputAndExitAreDropped) {
    auto model = readyModel();
    model->run();
    drain();
    // Copies are needed because the second start replaces the handlers held by the runner. The
    // first run has to exit before that start, since a running command blocks another.
    auto oldLine = runner->onLine;
    auto oldExit = runner->onExit;
    oldExit(0);
    drain();
    model->run();
    drain();
    oldLine("from the first run");
    // Were this late exit not tied to its own run, the second command would show as exited with
    // code 7 while still running.
    oldExit(7);
    runner->onLine("from the second run");
    drain();
    EXPECT_EQ(model->outputLines(), (std::vector<QString>{QStringLiteral("from the second run")}));
    EXPECT_EQ(model->status().kind, Kind::running);
}

TEST_F(CommandFixture, TheRunsLogIsItsOwnNewLogNeverAnotherBottles) {
    const std::string own = CustomCommandRunner::logName("Main", "game.exe");
    const std::string launcher = CustomCommandRunner::logName("Launchers", "Client.exe");
    // Written before the run, with the same name prefix as the run's own log. Matching the prefix
    // is thus not enough; the file must also be new since the run began.
    writeFile(KWPaths::logs() / (own + "-2026-01-01T00-00-00Z.log"), "an earlier run");
    runner->duringStart = [&](const CustomCommandSpec&) {
        writeFile(KWPaths::logs() / (own + "-2026-01-02T00-00-00Z.log"), "this run");
        // A launcher client starting in another bottle logs during the run, a moment later.
        const auto other = KWPaths::logs() / (launcher + "-2026-01-02T00-00-01Z.log");
        writeFile(other, "the launcher");
        // Puts the launcher's log an hour ahead, so choosing the newest file in the folder would
        // pick the wrong one. Of the three logs, only the one dated 2026-01-02T00-00-00Z has the
        // right prefix and is new.
        fs::last_write_time(other, fs::file_time_type::clock::now() + std::chrono::hours(1));
    };
    auto model = readyModel();
    model->run();
    drain();
    ASSERT_TRUE(model->latestLogURL());
    EXPECT_EQ(model->latestLogURL()->filename().string(), own + "-2026-01-02T00-00-00Z.log");
    model->revealLatestLog();
    EXPECT_EQ(revealed, (std::vector<fs::path>{*model->latestLogURL()}));

    // A run that wrote no log of its own names none.
    runner->onExit(0);
    drain();
    runner->duringStart = nullptr;
    // Two logs with the right prefix now exist, but both are older than this run. The answer must
    // be empty rather than the log shown for the previous run.
    model->run();
    drain();
    EXPECT_EQ(model->latestLogURL(), std::nullopt);
}

TEST_F(CommandFixture, OpeningTheLogsFolderMakesIt) {
    auto model = makeModel();
    // Without this the test would prove nothing, as a folder that was already there would satisfy
    // the later check.
    ASSERT_FALSE(fs::exists(KWPaths::logs()));
    model->openLogsFolder();
    drain();
    EXPECT_TRUE(fs::is_directory(KWPaths::logs()));
    EXPECT_EQ(opened, (std::vector<fs::path>{KWPaths::logs()}));
}

}  // namespace
}  // namespace kw::app

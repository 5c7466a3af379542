// The application's file chooser on a real Qt dialog: what a request asks for reaches the dialog,
// the answer is the chosen file's path as the file system spells it, and a cancel answers none.

#include "App/AppTesting.hpp"
#include "DesignSystem/FileChooser.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QWidget>

#include <filesystem>
#include <optional>

namespace kw::app {
namespace {

namespace fs = std::filesystem;

struct Chosen {
    bool answered = false;
    std::optional<fs::path> path;
};

// Opens the request over `parent` and hands back the dialog it made.
QFileDialog* openChooser(const FileRequest& request, QWidget& parent, Chosen& chosen) {
    qtFileChooser()(request, &parent, [&chosen](std::optional<fs::path> path) {
        chosen.answered = true;
        chosen.path = std::move(path);
    });
    return parent.findChild<QFileDialog*>();
}

// Whether a name passes one of Qt's name filters ("Label (*.a *.b)" or "*.a *.b") as the
// dialog matches it here: letter case counts.
bool passes(const QString& filter, const QString& name) {
    QString patterns = filter;
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^)]*)\\)"));
    if (const auto match = inParentheses.match(filter); match.hasMatch()) patterns = match.captured(1);
    for (const QString& pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(pattern));
        if (wildcard.match(name).hasMatch()) return true;
    }
    return false;
}

TEST(FileChooserTests, ASavePanelAddsTheDefaultSuffixAndAnswersThePathAsTheFileSystemSpellsIt) {
    test::application();
    kw::test::TempDir dir("chooser");
    // A folder name beyond ASCII: the path must come back byte for byte.
    const fs::path folder = dir / "Berichte \u00e9t\u00e9 \u2713";
    fs::create_directories(folder);
    QWidget window;
    FileRequest request;
    request.kind = FileRequest::Kind::save;
    request.title = QStringLiteral("Save environment report");
    request.directory = folder;
    request.proposedName = QStringLiteral("report");
    request.defaultSuffix = QStringLiteral("json");
    Chosen chosen;
    QFileDialog* dialog = openChooser(request, window, chosen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("json"));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    static_cast<QDialog*>(dialog)->accept();  // as the accept button does
    ASSERT_TRUE(chosen.answered);
    ASSERT_TRUE(chosen.path);
    EXPECT_EQ(*chosen.path, folder / "report.json");
}

// A panel that names no folder opens in the home folder, wherever the program was started from.
TEST(FileChooserTests, APanelWithoutAFolderStartsAtHome) {
    test::application();
    kw::test::TempDir dir("chooser-home");
    const QString started = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    QWidget window;
    Chosen chosen;
    FileRequest request;
    request.title = QStringLiteral("Choose Apple's Game Porting Toolkit");
    QFileDialog* dialog = openChooser(request, window, chosen);
    QDir::setCurrent(started);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    dialog->reject();
}

TEST(FileChooserTests, AnInstallerPanelOffersEveryLetterCaseAndACancelAnswersNone) {
    test::application();
    const FileRequest request = windowsInstallerRequest(QStringLiteral("Choose a Windows installer"));
    ASSERT_EQ(request.filters.size(), 1);
    const struct {
        const char* name;
        bool offered;
    } names[] = {{"setup.exe", true}, {"SETUP.EXE", true}, {"Setup.Msi", true}, {"package.mSI", true},
                 {"setup.exe.txt", false}, {"readme.txt", false}, {"setup.ex", false}};
    for (const auto& row : names) EXPECT_EQ(passes(request.filters[0], QString::fromUtf8(row.name)), row.offered) << row.name;

    kw::test::TempDir dir("chooser");
    const fs::path installer = dir.write("Downloads/SETUP.EXE", "MZ");
    QWidget window;
    Chosen chosen;
    FileRequest open = request;
    open.directory = installer.parent_path();
    QFileDialog* dialog = openChooser(open, window, chosen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    dialog->selectFile(QStringLiteral("SETUP.EXE"));
    static_cast<QDialog*>(dialog)->accept();  // as the accept button does
    ASSERT_TRUE(chosen.answered);
    EXPECT_EQ(chosen.path, installer);

    // Without a window behind it the panel still opens; a cancel answers none.
    Chosen cancelled;
    qtFileChooser()(request, nullptr, [&cancelled](std::optional<fs::path> path) {
        cancelled.answered = true;
        cancelled.path = std::move(path);
    });
    QFileDialog* lone = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<QFileDialog*>(widget); candidate && candidate->isVisible()) lone = candidate;
    ASSERT_NE(lone, nullptr);
    lone->reject();
    EXPECT_TRUE(cancelled.answered);
    EXPECT_FALSE(cancelled.path);
}

}  // namespace
}  // namespace kw::app

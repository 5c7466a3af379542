#pragma once

// Installs a wrapper (quillshim or cefshim) the way the application does, beside a recording
// stand-in for the vendor's helper, and starts it with an exact command line through the
// Windows-side runner, which reports the full 32-bit exit code.

#include "WineSession.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw::test::windows {

struct WrapperInstall {
    TempDir dir;
    fs::path folder;  // holds the wrapper and the helper
    fs::path wrapper; // the wrapper under the vendor's helper name
    fs::path helper;  // the recording stand-in under the "_real" name
    fs::path record;  // where the stand-in writes its command line

    // `wrapperName` and `helperName` are file names inside `folderName` (below a fresh folder).
    WrapperInstall(const fs::path& wrapperProgram, const std::string& folderName, const std::string& wrapperName,
                   const std::string& helperName, bool withHelper = true)
        : dir("wrapper") {
        folder = dir / folderName;
        fs::create_directories(folder);
        wrapper = folder / wrapperName;
        helper = folder / helperName;
        record = dir / "record.txt";
        fs::copy_file(wrapperProgram, wrapper);
        if (withHelper)
            fs::copy_file(fixturePath("recorder.exe"), helper);
    }

    // The command line the helper recorded, or nothing when it never ran.
    std::optional<std::string> recordedCommandLine() const {
        if (!fs::exists(record))
            return std::nullopt;
        return slurp(record);
    }
    std::optional<std::string> recordedDirectory() const {
        const fs::path file = record.string() + ".cwd";
        if (!fs::exists(file))
            return std::nullopt;
        return slurp(file);
    }
    void forgetRecord() const {
        fs::remove(record);
        fs::remove(record.string() + ".cwd");
    }
};

struct WrapperRun {
    std::optional<uint32_t> exitCode; // none when the runner could not report one
    ProgramRun runner;
};

// Starts `program` with exactly `commandLine`. `runnerOptions` go to the runner ("--env",
// "NAME=VALUE", "--cwd", "FOLDER"); `extra` to wine's environment. The helper writes its
// record to `install.record` and exits with `helperExitCode`.
inline WrapperRun runWrapper(WineSession& session, const WrapperInstall& install, const std::string& commandLine,
                             uint32_t helperExitCode = 0, const std::vector<std::string>& runnerOptions = {},
                             Environment extra = {}) {
    static int counter = 0;
    const fs::path commandFile = install.dir / ("command-line-" + std::to_string(++counter) + ".txt");
    writeFileAtomically(commandFile, commandLine);

    std::vector<std::string> arguments{fixturePath("runner.exe").string()};
    arguments.insert(arguments.end(), runnerOptions.begin(), runnerOptions.end());
    arguments.push_back(windowsPath(install.wrapper));
    arguments.push_back(windowsPath(commandFile));
    extra["KW_RECORD_FILE"] = windowsPath(install.record);
    extra["KW_EXIT_CODE"] = std::to_string(helperExitCode);

    WrapperRun run;
    run.runner = session.wine(arguments, extra, 90);
    if (run.runner.exitCode == 0) {
        try {
            run.exitCode = static_cast<uint32_t>(std::stoul(run.runner.out));
        } catch (const std::exception&) {
        }
    }
    return run;
}

// Replaces every `token` in `text` by `value`.
inline std::string substitute(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// Where the application installs a wrapper and what it adds to the helper's command line.
struct WrapperLayout {
    std::string program; // the wrapper's build in the resource folder
    std::string folder;  // the vendor's folder, below a fresh one
    std::string wrapper; // the vendor's helper name, which the wrapper takes
    std::string helper;  // the "_real" name the helper moves to
    std::string flags;   // what the wrapper adds
};

// The base of a wrapper's test suite. `Suite` provides `static WrapperLayout layout()`.
template <class Suite>
class WrapperSuite : public WineSuite<Suite, false> {
protected:
    static WrapperInstall install() { return install(programPath(Suite::layout().program)); }
    static WrapperInstall install(const fs::path& program, bool withHelper = true) {
        const WrapperLayout layout = Suite::layout();
        return WrapperInstall(program, layout.folder, layout.wrapper, layout.helper, withHelper);
    }

    // {self}, {child} and {flags} in `text` become the wrapper's path, the helper's path and the flags.
    static std::string expand(const std::string& text, const WrapperInstall& where) {
        std::string result = substitute(text, "{self}", windowsPath(where.wrapper));
        result = substitute(result, "{child}", windowsPath(where.helper));
        return substitute(result, "{flags}", Suite::layout().flags);
    }

    struct CommandLineCase {
        const char* what;
        std::string commandLine;
        std::string expected;
    };

    // Each command line, given to a fresh installation, reaches the helper as `expected`
    // (both expanded), and the helper starts in the runner's current folder.
    static void expectCommandLines(const std::vector<CommandLineCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const auto where = install();
            const auto run = runWrapper(*WrapperSuite::session, where, expand(c.commandLine, where), 0,
                                        {"--cwd", windowsPath(where.dir.path())});
            ASSERT_EQ(run.exitCode, 0u) << run.runner.err;
            EXPECT_EQ(where.recordedCommandLine(), expand(c.expected, where));
            // The helper inherits the current folder.
            EXPECT_EQ(where.recordedDirectory(), windowsPath(where.dir.path()));
        }
    }

    // The wrapper ends with each of the helper's exit codes unchanged.
    static void expectExitCodesPassedOn(const std::vector<uint32_t>& codes) {
        const auto where = install();
        for (const uint32_t code : codes) {
            SCOPED_TRACE(code);
            const auto run = runWrapper(*WrapperSuite::session, where, expand("\"{self}\" go", where), code);
            EXPECT_EQ(run.exitCode, code) << run.runner.err;
        }
    }
};

} // namespace kw::test::windows

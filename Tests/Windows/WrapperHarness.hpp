#pragma once

// Installs a wrapper (quillshim or cefshim) the way the application does, beside a recording
// stand-in for the vendor's helper, and starts it with an exact command line through the
// Windows-side runner, which reports the full 32-bit exit code.

#include "WineSession.hpp"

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

} // namespace kw::test::windows

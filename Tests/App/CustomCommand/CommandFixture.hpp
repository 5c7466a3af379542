#pragma once

// The fixture of the Windows command tests: a temporary support folder, the manual executors and
// fakes for discovery, the runner, the chooser and the openers.

#include "App/AppTesting.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Concurrency/Executor.hpp"
#include "CustomCommand/CustomCommandViewModel.hpp"
#include "Foundation/KWPaths.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app::commandtest {

namespace fs = std::filesystem;
using Model = CustomCommandViewModel;
using Kind = Model::RunStatus::Kind;

inline void writeFile(const fs::path& path, const std::string& bytes, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A wine program that is only a file with execute bits: the model never starts it.
inline WineRuntime scriptRuntime(const fs::path& bin, WineRuntime::Kind kind = WineRuntime::Kind::wine) {
    writeFile(bin / "wine", "#!/bin/sh\nexit 0\n", true);
    return WineRuntime{kind, bin, bin / "wine"};
}

// What the fake runner saw and the handlers it was given; the test plays the program.
struct RunnerScript {
    int calls = 0;
    std::vector<CustomCommandSpec> specs;
    CustomCommandPorts::LineHandler onLine;
    CustomCommandPorts::ExitHandler onExit;
    std::function<void(const CustomCommandSpec&)> duringStart; // writes logs, throws a refusal
};

struct CommandFixture : ::testing::Test {
    CommandFixture() { test::application(); }

    ::kw::test::TempSupportRoot support;
    ManualExecutor gui;
    ManualExecutor worker;
    std::vector<WineRuntime> candidates;
    // What a launch refuses, by (wine executable, stack), with its sentence.
    std::map<std::pair<std::string, GraphicsStack>, std::string> refused;
    std::map<std::string, std::string> versions; // by wine path; absent: "unknown"
    std::map<GraphicsComponentID, bool> installed;
    std::shared_ptr<RunnerScript> runner = std::make_shared<RunnerScript>();
    std::vector<fs::path> chooserStarts;
    // The chooser's answers not given yet: the test plays the panel closing.
    std::vector<CustomCommandPorts::ExecutableAnswer> chooserAnswers;
    std::vector<fs::path> opened;
    std::vector<fs::path> revealed;

    CustomCommandPorts ports() {
        CustomCommandPorts ports;
        ports.runtimeCandidates = [this] { return candidates; };
        ports.runtimeVersion = [this](const WineRuntime& runtime) {
            const auto found = versions.find(runtime.wineBinary.string());
            return found == versions.end() ? std::string("unknown") : found->second;
        };
        ports.componentStatus = [this](GraphicsComponentID id) {
            return installed[id] ? GraphicsComponentStatus::installed({}, "/payload")
                                 : GraphicsComponentStatus::notInstalled();
        };
        ports.pinnedMoltenVKVersion = []() -> std::optional<std::string> { return "1.2.3"; };
        ports.bundledMoltenVKAvailable = [](const WineRuntime&) { return false; };
        ports.backendUnavailable = [this](GraphicsStack stack, const WineRuntime& runtime) {
            const auto found = refused.find({runtime.wineBinary.string(), stack});
            return found == refused.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        ports.run = [script = runner](const WineRuntime&, const CustomCommandSpec& spec,
                                      const CustomCommandPorts::LineHandler& onLine,
                                      const CustomCommandPorts::ExitHandler& onExit) {
            ++script->calls;
            script->specs.push_back(spec);
            script->onLine = onLine;
            script->onExit = onExit;
            if (script->duringStart) script->duringStart(spec);
            return RunningProcess();
        };
        ports.chooseExecutable = [this](const fs::path& start, CustomCommandPorts::ExecutableAnswer answer) {
            chooserStarts.push_back(start);
            chooserAnswers.push_back(std::move(answer));
        };
        ports.revealFile = [this](const fs::path& file) { revealed.push_back(file); };
        ports.openFolder = [this](const fs::path& folder) { opened.push_back(folder); };
        return ports;
    }

    std::unique_ptr<Model> makeModel() { return std::make_unique<Model>(Executors{gui, worker}, ports()); }

    // Closes the oldest open panel with `chosen` (none: cancelled).
    void closePanel(std::optional<fs::path> chosen) {
        ASSERT_FALSE(chooserAnswers.empty());
        auto answer = std::move(chooserAnswers.front());
        chooserAnswers.erase(chooserAnswers.begin());
        answer(std::move(chosen));
    }

    void drain() {
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }

    fs::path makeBottle(const std::string& name) {
        const fs::path prefix = KWPaths::bottles() / name;
        fs::create_directories(prefix / "drive_c");
        writeFile(prefix / "system.reg", "WINE REGISTRY Version 2\n");
        return prefix;
    }
    void bind(const fs::path& prefix, const fs::path& wine) {
        BottleMetadata metadata;
        metadata.runtimeBin = wine.string();
        metadata.createdAt = "2026-01-01T00:00:00Z";
        writeFile(prefix / "kestrelwick.json", metadata.encode());
    }
    fs::path makeExe(const std::string& name = "game.exe") {
        const fs::path exe = support / "Programs" / name;
        writeFile(exe, "MZ");
        return exe;
    }

    // One bottle bound to one discovered runtime, a real executable chosen: ready to run.
    std::unique_ptr<Model> readyModel() {
        const auto wine = scriptRuntime(support / "Runtime/wine-9/bin");
        candidates = {wine};
        bind(makeBottle("Main"), wine.wineBinary);
        auto model = makeModel();
        model->loadLocalOptionsIfNeeded();
        drain();
        model->setExecutablePath(QString::fromStdString(makeExe().string()));
        drain();
        EXPECT_EQ(model->formIssue(), std::nullopt);
        EXPECT_TRUE(model->canRun());
        return model;
    }
};

}  // namespace kw::app::commandtest

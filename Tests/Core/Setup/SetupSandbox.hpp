#pragma once

// A fresh support folder with a fake engine shipped beside it, and stand-ins for the Wine work
// of the setup steps that leave the real witnesses on disk and count their calls.

#include "Setup/SetupPipeline.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/FakeEngine.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kw {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::TempDir;
using test::TempSupportRoot;

// The reports of a run over a finished setup, in order: every step finds its result in place.
inline std::vector<std::tuple<SetupStep, double, std::string>> settledRunHeadlines() {
    // The tuples have the same type as the result of headlines(), so the two vectors compare
    // directly, order and fractions included.
    return {
        {SetupStep::rosetta, 0.0, "Checking Rosetta 2"},
        {SetupStep::rosetta, 0.02, "Rosetta 2 is available"},
        {SetupStep::engine, 0.3, "HalvornRuntime-2.0 already installed"},
        {SetupStep::bottle, 0.38, "Windows environment 'main' already exists"},
        {SetupStep::steam, 0.7, "Steam already installed"},
        {SetupStep::prereqs, 0.9, "Game prerequisites already installed"},
        {SetupStep::graphics, 1.0, "Graphics already configured"},
        {SetupStep::done, 1.0, "Setup complete \u2014 Halvorn Duro is ready"},
    };
}

struct Report {
    SetupStep step;
    int64_t index;
    double fraction;
    std::string message;
};

// The lambdas in services capture this, so a sandbox must stay where it was built; the mutex
// member already rules out copying and moving.
struct SetupSandbox {
    TempSupportRoot support{"setup"};
    TempDir resources{"setup-resources"};
    SetupPipeline::Services services;
    std::vector<Report> reports;
    // Held only while a report is added. headlines() reads without it, so call that after run()
    // has returned.
    std::mutex reportsLock;
    std::map<std::string, int> calls;

    explicit SetupSandbox(bool shipEngine = true) {
        // The folder is a static setting, so two sandboxes must not overlap: the end of one clears
        // it for the other.
        EngineProvisioner::setShippedResourceFolder(resources.path());
        if (shipEngine) ship(FakeEngine{.revision = ""});
        services.freeDiskGB = [] { return int64_t{40}; };
        services.rosettaAvailable = [] { return true; };
        services.createBottle = [this](const WineRuntime&, const SetupPipeline::LineHandler& onLine) {
            ++calls["bottle"];
            onLine("wineboot: creating the prefix");
            const Bottle bottle = SetupPipeline::mainBottle();
            fs::create_directories(bottle.driveC() / "windows/system32");
            writeFileAtomically(bottle.prefix / "system.reg", "WINE REGISTRY Version 2\n");
            return bottle;
        };
        services.installSteam = [this](const WineRuntime&, const Bottle& bottle, const SetupPipeline::LineHandler& onLine) {
            ++calls["steam"];
            for (int i = 1; i <= 3; ++i) onLine("steam line " + std::to_string(i));
            fs::create_directories(SteamInstaller::steamExe(bottle).parent_path());
            writeFileAtomically(SteamInstaller::steamExe(bottle), "MZ steam");
        };
        services.installVCRedist = [this](const WineRuntime&, const Bottle& bottle, const SetupPipeline::LineHandler& onLine) {
            ++calls["prereqs"];
            onLine("vc line 1");
            onLine("vc line 2");
            // Makes no folder of its own, so createBottle must have run on this bottle first.
            writeFileAtomically(bottle.driveC() / "windows/system32/vcruntime140.dll", "MZ vcruntime");
        };
        services.waitForWineserver = [this](const WineRuntime&, const Bottle&) { ++calls["settle"]; };
        services.applyMouseCapture = [this](const WineRuntime&, const Bottle& bottle,
                                            const SetupPipeline::LineHandler& onLine) {
            ++calls["graphics"];
            EXPECT_FALSE(fs::exists(SetupPipeline::markerURL(bottle))) << "the marker must come last";
            onLine("reg add done");
            writeFileAtomically(bottle.prefix / ".halvorn-mouse-capture-v2", "v2\n");
        };
    }
    ~SetupSandbox() { EngineProvisioner::setShippedResourceFolder(std::nullopt); }

    // The digest is taken from the packed archive, so packing comes first. Pass a sidecar text to
    // ship a checksum file that does not fit the archive.
    void ship(const FakeEngine& engine, std::optional<std::string> sidecar = std::nullopt) const {
        const fs::path archive = resources / "HalvornRuntime-2.0.tar.xz";
        engine.pack(archive);
        writeFileAtomically(resources / "HalvornRuntime-2.0.tar.xz.sha256",
                            sidecar ? *sidecar : sha256::hexOfFile(archive) + "  HalvornRuntime-2.0.tar.xz\n");
    }

    void run() {
        // Only the reports start afresh; calls keeps its counts, which lets a test see whether a
        // second run repeated any work.
        reports.clear();
        SetupPipeline::run(
            [this](const SetupProgress& p) {
                std::lock_guard guard(reportsLock);
                reports.push_back({p.step, p.stepIndex, p.fraction, p.message});
            },
            services);
    }

    // The error text of a run that must fail.
    std::string failure() {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        // A run that succeeds gives this text instead of an empty one, so a failed comparison
        // explains itself.
        return "(no failure)";
    }

    // The reports that are the pipeline's own headlines (installer lines left out).
    std::vector<std::tuple<SetupStep, double, std::string>> headlines() const {
        std::vector<std::tuple<SetupStep, double, std::string>> out;
        for (const auto& r : reports)
            if (r.message.find(" line ") == std::string::npos && r.message.rfind("wineboot:", 0) != 0 &&
                r.message != "reg add done" && !isEngineLine(r))
                out.emplace_back(r.step, r.fraction, r.message);
        return out;
    }
    static bool isEngineLine(const Report& r) {
        // Works as a list of the two messages to keep: any other text reported during the engine
        // step counts as installer output, so a new engine headline must be added here.
        return r.step == SetupStep::engine && r.message != "Installing HalvornRuntime-2.0" &&
               r.message != "HalvornRuntime-2.0 already installed";
    }
};

} // namespace kw

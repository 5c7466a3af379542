#pragma once

// A returning user's home for the benchmarks that start the real application: a finished setup
// (the engine, the main bottle with the Steam client and the setup's marker), 2,000 installed
// games in its Steam library and the preferences an everyday user has (a stored file of 60
// per-game overrides, the appearance and an engine preference). The folder goes with the object.

#include "Compatibility/CompatibilityPreferences.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Setup/SetupPipeline.hpp"
#include "Steam/SteamInstaller.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kw::bench {

// A home of its own in the temporary folder: the variables that place the home, configuration,
// data, caches, runtime and support folders, all empty. The folder goes with the object.
class BenchHome {
public:
    explicit BenchHome(const char* name) {
        std::string templ = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
        std::vector<char> buffer(templ.begin(), templ.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) {
            error = "no temporary folder";
            return;
        }
        root = buffer.data();
        for (const char* sub : {"home", "config", "data", "cache", "support", "runtime"})
            std::filesystem::create_directories(root / sub);
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        environment = {"HOME=" + (root / "home").string(),           "XDG_CONFIG_HOME=" + (root / "config").string(),
                       "XDG_DATA_HOME=" + (root / "data").string(),  "XDG_CACHE_HOME=" + (root / "cache").string(),
                       "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                       "HALVORN_SUPPORT_ROOT=" + (root / "support").string()};
    }
    ~BenchHome() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    std::filesystem::path root;
    std::vector<std::string> environment;  // the variables that place the home, the support folder …
    std::string error;                     // why the home could not be made; empty when it was
};

class ReturningUserHome : public BenchHome {
public:
    static constexpr int libraryGameCount = 2000;

    explicit ReturningUserHome(const char* name) : BenchHome(name) {
        if (!error.empty()) return;
        try {
            storeFinishedSetup();
            storeEverydayPreferences();
        } catch (const std::exception& failure) {
            error = failure.what();
        }
    }

private:
    void storeEverydayPreferences() {
        UserDefaults stored(std::string(CompatibilityPreferences::appSuiteName), root / "config");
        stored.setString(StringPreferenceKey{"engineOverride"}, "dxmt");
        stored.setString(app::appearancePreferenceKey, "dark");
        std::string overrides = "{";
        for (int index = 0; index < 60; ++index) {
            overrides += (index ? "," : "") + std::string("\"") + std::to_string(1000 + index) +
                         "\":{\"graphicsStack\":\"dxvk\"}";
        }
        stored.setData(CompatibilityPreferences::overridesKey, overrides + "}");
    }

    void storeFinishedSetup() {
        namespace fs = std::filesystem;
        KWPaths::setRootOverride(root / "support");
        const fs::path engine = KWPaths::runtime() / Brand::engineName;
        fs::create_directories(engine / "bin");
        fs::create_directories(engine / "lib");
        fs::create_directories(engine / "share");
        for (const char* program : {"bin/wine", "bin/wineserver"}) {
            std::ofstream(engine / program) << "#!/bin/sh\nexit 0\n";
            fs::permissions(engine / program, fs::perms::owner_all);
        }
        std::ofstream(engine / EngineProvisioner::markerName) << EngineProvisioner::revisionName << "\n";

        const Bottle bottle = SetupPipeline::mainBottle();
        fs::create_directories(bottle.driveC() / "windows/system32");
        std::ofstream(bottle.prefix / "system.reg") << "WINE REGISTRY Version 2\n";
        const fs::path steam = SteamInstaller::steamExe(bottle).parent_path();
        fs::create_directories(steam / "steamapps/common");
        fs::create_directories(steam / "config");
        std::ofstream(SteamInstaller::steamExe(bottle)) << "MZ";
        std::ofstream(steam / "config/loginusers.vdf")
            << "\"users\"\n{\n\t\"1\"\n\t{\n\t\t\"AccountName\"\t\t\"bench\"\n\t}\n}\n";
        for (int index = 0; index < libraryGameCount; ++index) {
            const std::string id = std::to_string(1000000 + index);
            const std::string folder = "Game " + id;
            fs::create_directories(steam / "steamapps/common" / folder);
            std::ofstream(steam / "steamapps" / ("appmanifest_" + id + ".acf"))
                << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << id << "\"\n\t\"name\"\t\t\"Game " << id
                << "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" << folder << "\"\n}\n";
        }
        std::ofstream(SetupPipeline::markerURL(bottle)) << "v1\n";
        const bool complete = SetupPipeline::isComplete();
        KWPaths::setRootOverride(std::nullopt);
        if (!complete) throw std::runtime_error("the returning user's setup does not read as finished");
    }
};

}  // namespace kw::bench

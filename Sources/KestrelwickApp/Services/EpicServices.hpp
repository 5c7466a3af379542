#pragma once

#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kw::app {

// The Epic account as the connector reports it. Nobody is signed in when `account` is empty or
// the connector's placeholder "<not logged in>".
struct EpicNativeStatus {
    std::string account;
    int64_t gamesAvailable = 0;
    int64_t gamesInstalled = 0;
    bool eglSyncEnabled = false;
    bool operator==(const EpicNativeStatus&) const = default;
};

struct EpicNativeGame {
    std::string appName;
    std::string appTitle;
    bool operator==(const EpicNativeGame&) const = default;
};

// The Epic connector (account and library) and the Epic Games Launcher in its bottle "epic".
// Blocking, any thread; errors carry the user's sentence. The one-time authorization code goes
// only to authenticate(): nothing here or in the application logs it.
class EpicServices {
public:
    using LineHandler = std::function<void(const std::string&)>;
    using ExitHandler = std::function<void(int32_t)>;

    virtual ~EpicServices() = default;
    // --- Connector ---
    virtual bool connectorInstalled() = 0;
    virtual void installConnector(const LineHandler& onLine) = 0;
    virtual EpicNativeStatus authenticate(const std::string& authorizationCode) = 0;
    virtual EpicNativeStatus status() = 0;
    virtual std::vector<EpicNativeGame> library(bool forceRefresh) = 0;
    // --- Launcher ---
    virtual Bottle launcherBottle() = 0;
    virtual bool isLauncherInstalled(const Bottle& bottle) = 0;
    virtual bool isLauncherRunning(const Bottle& bottle) = 0;
    virtual WineRuntime preferredRuntime(const std::vector<WineRuntime>& candidates) = 0;
    // Returns the prepared bottle.
    virtual Bottle installLauncher(const WineRuntime& runtime, const LineHandler& onLine) = 0;
    virtual void launchLauncher(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                                const ExitHandler& onExit) = 0;
    virtual void shutdownLauncher(const WineRuntime& runtime, const Bottle& bottle) = 0;
};

// Stand-in until the publishers' Epic integration is on this branch: the connector and the
// launcher read as not installed, and every action fails with a sentence saying so. The launcher
// bottle and "is it running" are real (the bottle "epic" and its Wine activity).
class CoreEpicServices final : public EpicServices {
public:
    static constexpr const char* unavailableMessage = "Epic Games support is not available in this build yet.";

    bool connectorInstalled() override;
    void installConnector(const LineHandler& onLine) override;
    EpicNativeStatus authenticate(const std::string& authorizationCode) override;
    EpicNativeStatus status() override;
    std::vector<EpicNativeGame> library(bool forceRefresh) override;
    Bottle launcherBottle() override;
    bool isLauncherInstalled(const Bottle& bottle) override;
    bool isLauncherRunning(const Bottle& bottle) override;
    WineRuntime preferredRuntime(const std::vector<WineRuntime>& candidates) override;
    Bottle installLauncher(const WineRuntime& runtime, const LineHandler& onLine) override;
    void launchLauncher(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                        const ExitHandler& onExit) override;
    void shutdownLauncher(const WineRuntime& runtime, const Bottle& bottle) override;
};

}  // namespace kw::app

#pragma once

#include "Platform/ProcessFacts.hpp"
#include "Publishers/EpicNativeBridge.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kw::app {

// The Epic account as the connector reports it (nobody is signed in when `account` is empty or
// the connector's placeholder "<not logged in>") and one game of the library.
using EpicNativeStatus = kw::EpicNativeStatus;
using EpicNativeGame = kw::EpicNativeGame;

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
    // The same, from a look at the process table the caller shares with other questions.
    virtual bool isLauncherRunningIn(const Bottle& bottle, ProcessFacts& facts) {
        (void)facts;
        return isLauncherRunning(bottle);
    }
    virtual WineRuntime preferredRuntime(const std::vector<WineRuntime>& candidates) = 0;
    // Returns the prepared bottle.
    virtual Bottle installLauncher(const WineRuntime& runtime, const LineHandler& onLine) = 0;
    virtual void launchLauncher(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                                const ExitHandler& onExit) = 0;
    virtual void shutdownLauncher(const WineRuntime& runtime, const Bottle& bottle) = 0;
};

// The real services: the Epic connector and the Epic Games Launcher of the core. The connector's
// address, digest and sign-in page are empty settings in this build, so it is never downloaded
// and reads as not installed until they are recorded.
class CoreEpicServices final : public EpicServices {
public:
    bool connectorInstalled() override;
    void installConnector(const LineHandler& onLine) override;
    EpicNativeStatus authenticate(const std::string& authorizationCode) override;
    EpicNativeStatus status() override;
    std::vector<EpicNativeGame> library(bool forceRefresh) override;
    Bottle launcherBottle() override;
    bool isLauncherInstalled(const Bottle& bottle) override;
    bool isLauncherRunning(const Bottle& bottle) override;
    bool isLauncherRunningIn(const Bottle& bottle, ProcessFacts& facts) override;
    WineRuntime preferredRuntime(const std::vector<WineRuntime>& candidates) override;
    Bottle installLauncher(const WineRuntime& runtime, const LineHandler& onLine) override;
    void launchLauncher(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                        const ExitHandler& onExit) override;
    void shutdownLauncher(const WineRuntime& runtime, const Bottle& bottle) override;
};

}  // namespace kw::app

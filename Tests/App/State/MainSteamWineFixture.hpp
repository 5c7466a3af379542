#pragma once

// The main bottle on Debian's Wine with the stand-in Steam client installed by its signed
// installer from a local server, and one installed game the client starts; the application state
// over the real core on that runtime. Shared by the application's Wine tests of the Steam road.

#include "App/Support/WineAppSupport.hpp"

#include <memory>

namespace kw::app::test {

class MainSteamWineFixture : public WineAppStateFixture {
protected:
    void SetUp() override {
        if (!standInSteamAvailable()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        main = mainBottleWithStandInSteam(root.path(), server);
        real = std::make_shared<DebianLaunchServices>();
    }

    void TearDown() override {
        if (!main.prefix.empty()) kw::test::WinePrefix::killServer(main.prefix);
    }

    AppState& makeReal() {
        return make(real, std::make_shared<CoreSetupServices>(), std::make_shared<CoreGraphicsServices>(),
                    std::make_shared<DebianSteamLaunchServices>(signInHelpers));
    }

    Bottle main;
    kw::test::HttpsServer server;
    std::shared_ptr<DebianLaunchServices> real;
};

}  // namespace kw::app::test

#pragma once

#include "Support/CodeSigningRoot.hpp"
#include "Support/HttpsServer.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace kw::e2e {

// The local HTTPS server the test program is built to download from (its fixed address and
// certificate, Tests/E2E/CMakeLists.txt), with the stand-in installers signed under the program's
// code-signing root. One road at a time holds the address: the constructor waits for it.
class LocalServer {
public:
    static constexpr const char* steamPath = "/client/installer/SteamSetup.exe";
    static constexpr const char* vcRedistPath = "/vs/17/release/vc_redist.x64.exe";
    // The component origin the test program is built with (main.cpp).
    static constexpr const char* componentsPath = "/engine/components/";

    LocalServer();
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    kw::test::HttpsServer& http() { return *server_; }
    const kw::test::CodeSigningRoot& signing() const { return signing_; }
    // The first-run setup's two installers: the stand-in Steam client's (`steamFixture` of
    // <build>/windows-fixtures), signed as Valve, and the Visual C++ runtime's.
    void serveSetupInstallers(const std::string& steamFixture = "steam-standin.exe");
    // Every component the launcher engines have delivered (the thread-context, notification and
    // filesystem bundles) at the component origin the test program is built with: the files of
    // Debian's Wine the build took their pins from.
    void serveEngineComponents();
    // The vendor launcher's installer for `kind` (LauncherKind's id), signed as `organization`.
    void serveLauncherInstaller(const std::string& kind, const std::string& fixture, const std::string& organization);

    static std::filesystem::path trust();

private:
    int lock_ = -1;
    kw::test::CodeSigningRoot signing_;
    std::unique_ptr<kw::test::HttpsServer> server_;
};

// The local server's address held with nothing listening on it: every download the test program
// makes is refused there. Taken in turn with LocalServer, as the constructor waits for the address.
class RefusingAddress {
public:
    RefusingAddress();
    ~RefusingAddress();
    RefusingAddress(const RefusingAddress&) = delete;
    RefusingAddress& operator=(const RefusingAddress&) = delete;

private:
    int lock_ = -1;
};

}  // namespace kw::e2e

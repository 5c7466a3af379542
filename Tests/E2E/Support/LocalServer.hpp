#pragma once

#include "Support/CodeSigningRoot.hpp"
#include "Support/HttpsServer.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace kw::e2e {

// The address a road's program downloads from (told to it when it starts): a port of 127.0.0.1
// that the system handed out, held bound for the road's life with nothing listening on it, so
// that every download is refused there until a LocalServer listens on it, and no other program
// or road is handed it meanwhile.
class ServerAddress {
public:
    ServerAddress();
    ~ServerAddress();
    ServerAddress(const ServerAddress&) = delete;
    ServerAddress& operator=(const ServerAddress&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>", as the program is told it.
    std::string origin() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

// The local HTTPS server at a road's address, with the certificate the test program trusts
// (Tests/E2E/CMakeLists.txt) and the stand-in installers signed under the program's code-signing
// root. Once it ends, downloads are refused at the address again.
class LocalServer {
public:
    static constexpr const char* steamPath = "/client/installer/SteamSetup.exe";
    static constexpr const char* vcRedistPath = "/vs/17/release/vc_redist.x64.exe";
    // The component origin the test program names below its origin (main.cpp).
    static constexpr const char* componentsPath = "/engine/components/";

    explicit LocalServer(const ServerAddress& address);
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
    // Where the test program downloads the installer of `kind` (LauncherKind's id) from (its main.cpp).
    static std::string launcherInstallerPath(const std::string& kind) { return "/launchers/" + kind + "/installer"; }

    static std::filesystem::path trust();

private:
    kw::test::CodeSigningRoot signing_;
    std::unique_ptr<kw::test::HttpsServer> server_;
};

}  // namespace kw::e2e

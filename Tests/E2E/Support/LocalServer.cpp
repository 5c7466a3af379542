#include "E2E/Support/LocalServer.hpp"

#include "Foundation/SHA256.hpp"
#include "LauncherEngines/LauncherComponentBundles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kw::e2e {

namespace fs = std::filesystem;

fs::path LocalServer::trust() { return fs::path(KW_TEST_BINARY_DIR) / "e2e" / "trust"; }

namespace {

// The lock of the local server's address: one road at a time holds it; waits for it.
int takeAddress() {
    const int lock =
        ::open((fs::path(KW_TEST_BINARY_DIR) / "e2e" / "server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        throw std::runtime_error("the local server's lock cannot be taken");
    }
    return lock;
}

}  // namespace

LocalServer::LocalServer() : signing_(trust() / "code-signing-root.pem", trust() / "code-signing-root.key") {
    lock_ = takeAddress();
    server_ = std::make_unique<kw::test::HttpsServer>(trust() / "server.pem", trust() / "server.key", KW_E2E_PORT);
}

LocalServer::~LocalServer() {
    server_.reset();
    if (lock_ >= 0) ::close(lock_);
}

void LocalServer::serveSetupInstallers(const std::string& steamFixture) {
    server_->serve(steamPath, signing_.signedFixtureInstaller(steamFixture, "Valve Corp."));
    server_->serve(vcRedistPath, signing_.signedFixtureInstaller("vcredist-standin.exe", "Microsoft Corporation"));
}

void LocalServer::serveEngineComponents() {
    // The files of Debian's Wine that cmake/LauncherEnginePins.cmake measured, by their digest: a
    // payload is served the file its pin was taken from, whatever its remote name.
    std::map<std::string, fs::path> byDigest;
    for (const fs::path file : {"/usr/lib/wine/wineserver64", "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/ntdll.so",
                                "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/advapi32.dll",
                                "/usr/lib/i386-linux-gnu/wine/i386-windows/advapi32.dll"}) {
        if (fs::exists(file)) byDigest.emplace(kw::sha256::hexOfFile(file), file);
    }
    const auto& tables = kw::LauncherComponentBundles::Tables::shipped();
    for (const auto* bundle : {&tables.threadContext, &tables.notifications, &tables.filesystem}) {
        for (const auto& payload : *bundle) {
            const auto found = byDigest.find(payload.sha256);
            // A row this machine has no file for: the i386 modules, where libwine:i386 is not installed.
            if (found == byDigest.end()) continue;
            std::ifstream in(found->second, std::ios::binary);
            std::stringstream body;
            body << in.rdbuf();
            server_->serve(componentsPath + payload.path, body.str());
        }
    }
}

void LocalServer::serveLauncherInstaller(const std::string& kind, const std::string& fixture,
                                         const std::string& organization) {
    server_->serve("/launchers/" + kind + "/installer", signing_.signedFixtureInstaller(fixture, organization));
}

RefusingAddress::RefusingAddress() : lock_(takeAddress()) {}

RefusingAddress::~RefusingAddress() { ::close(lock_); }

}  // namespace kw::e2e

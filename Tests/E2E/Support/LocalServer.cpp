#include "E2E/Support/LocalServer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace kw::e2e {

namespace fs = std::filesystem;

fs::path LocalServer::trust() { return fs::path(KW_TEST_BINARY_DIR) / "e2e" / "trust"; }

LocalServer::LocalServer() : signing_(trust() / "code-signing-root.pem", trust() / "code-signing-root.key") {
    lock_ = ::open((fs::path(KW_TEST_BINARY_DIR) / "e2e" / "server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) throw std::runtime_error("the local server's lock cannot be taken");
    server_ = std::make_unique<kw::test::HttpsServer>(trust() / "server.pem", trust() / "server.key", KW_E2E_PORT);
}

LocalServer::~LocalServer() {
    server_.reset();
    if (lock_ >= 0) ::close(lock_);
}

void LocalServer::serveSetupInstallers() {
    server_->serve(steamPath, signing_.signedFixtureInstaller("steam-standin.exe", "Valve Corp."));
    server_->serve(vcRedistPath, signing_.signedFixtureInstaller("vcredist-standin.exe", "Microsoft Corporation"));
}

void LocalServer::serveLauncherInstaller(const std::string& kind, const std::string& fixture,
                                         const std::string& organization) {
    server_->serve("/launchers/" + kind + "/installer", signing_.signedFixtureInstaller(fixture, organization));
}

}  // namespace kw::e2e

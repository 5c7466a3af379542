#include "E2E/Support/LocalServer.hpp"

#include "Foundation/SHA256.hpp"
#include "LauncherEngines/LauncherComponentBundles.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kw::e2e {

namespace fs = std::filesystem;

fs::path LocalServer::trust() { return fs::path(KW_TEST_BINARY_DIR) / "e2e" / "trust"; }

ServerAddress::ServerAddress() {
    // SO_REUSEPORT, as the server's socket asks for it (cpp-httplib's default socket options),
    // lets the two share the port, the listening one taking every connection; a socket that asks
    // the system for any free port is never handed one held so.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string reason = std::strerror(errno);
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("a port of 127.0.0.1 cannot be held: " + reason);
    }
    port_ = ntohs(address.sin_port);
}

ServerAddress::~ServerAddress() { ::close(socket_); }

std::string ServerAddress::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

LocalServer::LocalServer(const ServerAddress& address)
    : signing_(trust() / "code-signing-root.pem", trust() / "code-signing-root.key"),
      server_(std::make_unique<kw::test::HttpsServer>(trust() / "server.pem", trust() / "server.key", address.port())) {}

LocalServer::~LocalServer() = default;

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
    server_->serve(launcherInstallerPath(kind), signing_.signedFixtureInstaller(fixture, organization));
}

}  // namespace kw::e2e

// A new person's first run, as they walk it on a desktop: welcome, system check, the one-time
// setup (the stand-in Steam installer and the Visual C++ runtime from the local server, their
// signatures checked against the test program's roots), the stand-in Steam client's sign-in, the
// library, and a quit that asks Steam to exit and ends within the orderly quit's bound, leaving no
// Wine process behind. The road's downloads come from its own server, whatever other servers
// listen on the machine.

#include "E2E/Support/Road.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace kw::e2e {
namespace {

class FirstRunE2ETests : public Road {};

TEST_F(FirstRunE2ETests, SetsUpSignsInToSteamAndQuitsCleanly) {
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_LE(*took, quitBound + 2s) << "the quit took " << took->count() << " ms";
    EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
}

TEST_F(FirstRunE2ETests, TheSetupDownloadsFromTheRoadsServerBesideAnotherServer) {
    // Another program's server on 127.0.0.1:47443, the port the test program once had compiled in
    // (should another program hold it already, that does as well).
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    const std::unique_ptr<const int, void (*)(const int*)> closing(&other, [](const int* socket) { ::close(*socket); });
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(47443);
    const bool ours = ::bind(other, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
                      ::listen(other, 16) == 0;
    start();
    ASSERT_TRUE(press(QStringLiteral("Get started"), 120s));
    ASSERT_TRUE(press(QStringLiteral("Continue")));
    {
        LocalServer server(address());
        server.serveSetupInstallers();
        ASSERT_TRUE(press(QStringLiteral("Install")));
        const auto deadline = std::chrono::steady_clock::now() + 300s;
        while (server.http().hits(LocalServer::steamPath) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(250ms);
        EXPECT_EQ(server.http().hits(LocalServer::steamPath), 1) << report("setup download");
    }
    if (ours) {
        pollfd asked{other, POLLIN, 0};
        EXPECT_EQ(::poll(&asked, 1, 0), 0) << "the program connected to the other server";
    }
    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
}

}  // namespace
}  // namespace kw::e2e

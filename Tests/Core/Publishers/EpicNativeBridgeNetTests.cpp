// The Epic connector bridge against a stand-in connector (Tests/Fixtures/EpicConnector), served by
// the local HTTPS server under a pinned digest.

#include "Publishers/EpicNativeBridge.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace ENB = EpicNativeBridge;
using Case = EpicNativeBridgeError::Case;

const std::string& standinBytes() {
    static const std::string bytes = slurp(fs::path(KW_TEST_BINARY_DIR) / "host-fixtures/epic-connector-standin");
    return bytes;
}

class EpicNativeBridgeNetTest : public ::testing::Test {
protected:
    TempSupportRoot support{"epic-connector"};
    HttpsServer server;
    ScopedSharedTransport transport{server.transport()};
    ENB::Settings settings;

    void SetUp() override {
        ASSERT_FALSE(standinBytes().empty()) << "the connector stand-in was not built";
        server.serve("/legendary", standinBytes());
        settings = {server.url("/legendary"), sha256::hex(standinBytes()), ""};
    }

    void setMode(const std::string& mode) {
        fs::create_directories(ENB::configDirectory());
        writeFileAtomically(ENB::configDirectory() / "mode", mode);
    }
    std::string calls() const { return slurp(ENB::configDirectory() / "calls.log"); }

    EpicNativeBridgeError failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const EpicNativeBridgeError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return EpicNativeBridgeError::responseMissing();
    }
};

TEST_F(EpicNativeBridgeNetTest, InstallsVerifiesReusesAndReplaces) {
    EXPECT_FALSE(ENB::isInstalled(settings));
    EXPECT_EQ(failure([&] { ENB::run({"status", "--json"}, 30, std::nullopt, settings); }).detail(),
              "the verified helper is not installed");
    std::vector<std::string> lines;
    EXPECT_EQ(ENB::install([&](const std::string& line) { lines.push_back(line); }, settings), ENB::helperExecutable());
    EXPECT_TRUE(ENB::isInstalled(settings));
    EXPECT_EQ(lines.back(), "Epic connector 0.20.43 installed and verified.");
    EXPECT_EQ(server.hits("/legendary"), 1);
    EXPECT_EQ(fs::status(ENB::helperExecutable()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

    // An altered installed file is replaced from the verified cache, without a download.
    writeFileAtomically(ENB::helperExecutable(), "#!/bin/sh\necho altered\n", 0755);
    EXPECT_FALSE(ENB::isInstalled(settings));
    ENB::install({}, settings);
    EXPECT_TRUE(ENB::isInstalled(settings));
    EXPECT_EQ(server.hits("/legendary"), 1);

    // A cache that fails verification is discarded and fetched again.
    writeFileAtomically(ENB::helperCache(), "not the connector");
    fs::remove(ENB::helperExecutable());
    ENB::install({}, settings);
    EXPECT_EQ(server.hits("/legendary"), 2);
    EXPECT_EQ(sha256::hexOfFile(ENB::helperCache()), settings.helperSHA256);
    for (const auto& entry : fs::directory_iterator(ENB::helperDirectory()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".legendary-")) << "staging copy left";
}

TEST_F(EpicNativeBridgeNetTest, RefusesWhatFailsVerification) {
    server.serve("/tampered", standinBytes() + "x");
    ENB::Settings tampered = settings;
    tampered.helperURL = server.url("/tampered");
    EXPECT_EQ(failure([&] { ENB::install({}, tampered); }).detail(), "SHA-256 mismatch");
    EXPECT_FALSE(fs::exists(ENB::helperExecutable()));
    EXPECT_FALSE(fs::exists(ENB::helperCache())) << "a download that fails verification is not kept";

    // The right digest on a file that is no native program.
    const std::string script = "#!/bin/sh\necho not native\n";
    server.serve("/script", script);
    const ENB::Settings scriptSettings{server.url("/script"), sha256::hex(script), ""};
    EXPECT_EQ(failure([&] { ENB::install({}, scriptSettings); }).detail(),
              "payload is not a 64-bit Apple Silicon executable");

    EXPECT_EQ(failure([&] { ENB::install({}, ENB::defaultSettings()); }).errorCase(), Case::invalidHelper)
        << "no configured download: nothing is fetched";
}

TEST_F(EpicNativeBridgeNetTest, RunsWithItsOwnConfigurationAndReportsFailures) {
    ENB::install({}, settings);
    const auto status = ENB::status(settings);
    EXPECT_EQ(status, (EpicNativeStatus{"<not logged in>", 3, 0, false}));
    EXPECT_NE(calls().find("status --json | LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8"), std::string::npos) << calls();

    setMode("fail");
    const auto failed = failure([&] { ENB::run({"list", "--json"}, 30, std::nullopt, settings); });
    EXPECT_EQ(failed.errorCase(), Case::helperFailed);
    EXPECT_NE(failed.detail().find("refused: list --json"), std::string::npos) << failed.detail();

    // The code never appears in an error, whichever way the run ends.
    const std::string code = "0123456789abcdef0123456789abcdef";
    const auto refused = failure([&] { ENB::authenticate(code, settings); });
    EXPECT_EQ(refused.errorCase(), Case::helperFailed);
    EXPECT_EQ(std::string(refused.what()).find(code), std::string::npos) << refused.what();
    EXPECT_NE(refused.detail().find("<redacted>"), std::string::npos) << refused.detail();

    setMode("hang");
    const auto started = std::chrono::steady_clock::now();
    const auto hung = failure([&] { ENB::run({"auth", "--code", code}, 0.5, 2, settings); });
    EXPECT_EQ(hung.errorCase(), Case::helperFailed);
    EXPECT_NE(hung.detail().find("timed out"), std::string::npos) << hung.detail();
    EXPECT_EQ(std::string(hung.what()).find(code), std::string::npos) << hung.what();
    EXPECT_NE(hung.detail().find("auth --code <redacted>"), std::string::npos) << hung.detail();
    std::cout << "[ hang run took "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s ]\n";

    // A child of the connector holding the pipe: the answer still comes back after the drain.
    setMode("held-pipe");
    EXPECT_EQ(ENB::status(settings).account, "<not logged in>");

    setMode("no-json");
    EXPECT_EQ(failure([&] { ENB::status(settings); }).errorCase(), Case::responseMissing);
}

TEST_F(EpicNativeBridgeNetTest, SignsInAndListsTheLibrary) {
    ENB::install({}, settings);
    const std::string pasted = R"( {"authorizationCode":"0123456789ABCDEF0123456789ABCDEF"} )";
    setMode("login-failed");
    EXPECT_EQ(failure([&] { ENB::authenticate(pasted, settings); }).errorCase(), Case::invalidAuthorizationCode);
    setMode("no-account");
    EXPECT_EQ(failure([&] { ENB::authenticate(pasted, settings); }).errorCase(), Case::invalidAuthorizationCode);
    setMode("");
    EXPECT_EQ(failure([&] { ENB::authenticate("too short", settings); }).errorCase(), Case::invalidAuthorizationCode);
    EXPECT_EQ(calls().find("auth --code too"), std::string::npos) << "a malformed code never reaches the connector";

    const auto status = ENB::authenticate(pasted, settings);
    EXPECT_EQ(status.account, "Standin User 0123");
    EXPECT_NE(calls().find("auth --code 0123456789abcdef0123456789abcdef"), std::string::npos);

    const auto games = ENB::library(true, settings);
    EXPECT_EQ(games, (std::vector<EpicNativeGame>{{"A1", "A"}, {"a2", "a"}, {"b1", "b"}}));
    EXPECT_NE(calls().find("list --platform Windows --json --force-refresh |"), std::string::npos) << calls();
    writeFileAtomically(ENB::configDirectory() / "games.json",
                        R"([{"app_name":"z","app_title":"Zebra"},{"app_name":"e","app_title":"Éclair"},{"app_name":"f","app_title":"eclair"}])");
    const auto sorted = ENB::library(false, settings);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted.back().appName, "z");
    EXPECT_NE(calls().rfind("list --platform Windows --json |"), std::string::npos);
}

} // namespace
} // namespace kw::test

/*
 * Tests the update check, the download and the first-time provisioning against an HTTPS server
 * that the fixture runs. Publishing packs a fake engine and serves the archive, its manifest and a
 * detached signature. A manager pointed at those addresses fetches and verifies the manifest, and
 * the verified result is then handed to downloadAndInstall. Most fault tests publish a good
 * release first and then replace one served path, so that a single thing is wrong. Managers are
 * created afresh for nearly every call, so what one call leaves for the next is on disk.
 */
#include "EngineTestSupport.hpp"

#include "Foundation/DownloadError.hpp"
#include "Foundation/KWPaths.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

class EngineUpdateServer : public ::testing::Test {
protected:
    HttpsServer server;
    // Members are built in the order they are declared, and this one needs the server to exist.
    // Destruction runs the other way round, so the shared transport goes away before the server it
    // points to.
    ScopedSharedTransport transport{server.transport()};
    EngineSandbox sandbox;

    // An empty key stands for the sandbox's own, which signs what publish serves. Passing another
    // key gives a manager that has to reject the same files.
    EngineUpdateManager manager(const std::string& publicKey = {}) const {
        return EngineUpdateManager{server.url("/engine/manifest.json"), server.url("/engine/manifest.sig"),
                                   publicKey.empty() ? sandbox.key.publicKeyBase64() : publicKey, 100};
    }

    // Serves a fake engine release and its manifest, signed as Base64 text with a line feed.
    EngineUpdateManifest publish(int64_t build, const std::string& revision, FakeEngine engine = {}) {
        TempDir work("release");
        // The archive carries no revision of its own, so the installed engine gets its name from
        // the manifest. The payload is derived from the revision and replaces whatever the caller
        // had set.
        engine.revision = "";
        engine.payload = "payload of " + revision;
        const fs::path archive = work / "engine.tar.xz";
        engine.pack(archive);
        const std::string path = "/engine/archives/engine-" + std::to_string(build) + ".tar.xz";
        // The server gets the bytes themselves, so the temporary folder can disappear when this
        // method returns.
        server.serve(path, slurp(archive));
        EngineUpdateManifest manifest = sandbox.manifest(archive, build, revision, server.url(path));
        // The manifest is encoded once, and the same bytes are signed and served. The signature
        // covers bytes and not fields, so the two must not come from separate encodings that could
        // differ.
        const std::string bytes = manifest.encode();
        server.serve("/engine/manifest.json", bytes);
        server.serve("/engine/manifest.sig", TestSigningKey::base64(sandbox.key.sign(bytes)) + "\n");
        return manifest;
    }

    // Catches just the engine's own error type. A DownloadError passes through, so a test of a
    // failed request has to catch it itself.
    EngineUpdateError checkError(const EngineUpdateManager& updater) {
        try {
            updater.checkForUpdate();
        } catch (const EngineUpdateError& error) {
            return error;
        }
        ADD_FAILURE() << "the check succeeded";
        return EngineUpdateError::invalidSignature();
    }
};

} // namespace

TEST_F(EngineUpdateServer, ASignedUpdateInstallsIntoTheSecondSlotAndRollsBack) {
    FakeEngine bundled;
    bundled.payload = "bundled";
    sandbox.installActive(bundled);
    const auto manifest = publish(2, "rev-2");
    const auto found = manager().checkForUpdate();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->manifest(), manifest);

    std::vector<std::string> lines;
    manager().downloadAndInstall(*found, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines.front(), "Downloading engine Engine 2\u2026");
    // The downloaded archive stays in the updates folder after the install, under a name made from
    // the build number.
    EXPECT_TRUE(fs::exists(KWPaths::updates() / "engine-2.tar.xz"));
    auto after = EngineSnapshot::take();
    EXPECT_EQ(after.activePayload, "payload of rev-2");
    EXPECT_EQ(after.previousPayload, "bundled");
    EXPECT_EQ(after.state->active.build, 2);

    // Installed now: the same manifest is no longer an update, and installing it again is refused.
    EXPECT_FALSE(manager().checkForUpdate());
    try {
        // The manifest found earlier is still correctly verified, so the refusal rests on the
        // build alone. Build 2 against installed build 2 is refused: equal does not count as
        // newer.
        manager().downloadAndInstall(*found, quietLog);
        ADD_FAILURE() << "installed twice";
    } catch (const EngineUpdateError& error) {
        EXPECT_EQ(error.description(), "Engine build 2 is not newer than installed build 2.");
    }

    EngineUpdateManager::rollback(quietLog);
    EXPECT_EQ(EngineSnapshot::take().activePayload, "bundled");
}

TEST_F(EngineUpdateServer, SignatureFormsAndTampering) {
    sandbox.installActive();
    const auto manifest = publish(2, "rev-2");
    const std::string bytes = manifest.encode();
    const std::string raw = sandbox.key.sign(bytes);

    // The signature file may hold the 64 raw bytes or their Base64 text. The text form is what
    // publish serves, with a line feed at the end.
    server.serve("/engine/manifest.sig", raw);
    EXPECT_TRUE(manager().checkForUpdate()) << "raw 64-byte signature";

    // This is valid Base64 but holds 63 bytes instead of 64. A wrong length is reported as a
    // configuration error and not as a failed verification.
    server.serve("/engine/manifest.sig", TestSigningKey::base64(raw.substr(0, 63)));
    EXPECT_EQ(checkError(manager()).description(),
              "Engine updates are not configured: invalid Ed25519 key or signature encoding");

    server.serve("/engine/manifest.sig", TestSigningKey::base64(raw));
    std::string tampered = bytes;
    // Changing one letter keeps the length and the JSON intact, so nothing but the signature can
    // notice it.
    tampered[tampered.find("rev-2")] = 'R';
    server.serve("/engine/manifest.json", tampered);
    EXPECT_EQ(checkError(manager()).kind(), EngineUpdateError::Kind::invalidSignature);
    // A trailing space does not change what the JSON means. It is refused all the same, because
    // verification works on the exact bytes before they are decoded.
    server.serve("/engine/manifest.json", bytes + " ");
    EXPECT_EQ(checkError(manager()).description(), "The engine update signature is invalid. Nothing was installed.");

    server.serve("/engine/manifest.json", bytes);
    const TestSigningKey otherKey;
    // A well-formed key that did not sign the manifest gives invalidSignature, while a key that
    // cannot be used at all gives the encoding error on the next line.
    EXPECT_EQ(checkError(manager(otherKey.publicKeyBase64())).kind(), EngineUpdateError::Kind::invalidSignature);
    EXPECT_EQ(checkError(manager("c2hvcnQ=")).detail(), "invalid Ed25519 key or signature encoding");
    // None of the checks above, passed or failed, may write a state or touch the active engine.
    EXPECT_TRUE(EngineSnapshot::take().state == std::nullopt);
    EXPECT_EQ(EngineSnapshot::take().activeRevision, std::optional<std::string>("wine11-msync-cp28"));
}

TEST_F(EngineUpdateServer, ChecksOfAddressesBuildsAndRevisions) {
    sandbox.installActive();
    publish(2, "rev-2");
    EngineUpdateManager plain = manager();
    // The first five characters, "https", become "http", and the rest of the address stays the
    // same.
    plain.manifestURL.replace(0, 5, "http");
    EXPECT_EQ(checkError(plain).description(),
              "Engine updates are not configured: the manifest URL must be HTTPS and contain no credentials");
    EngineUpdateManager withUser = manager();
    withUser.signatureURL.replace(0, 8, "https://user@");
    EXPECT_EQ(checkError(withUser).detail(), "the signature URL must be HTTPS and contain no credentials");
    EngineUpdateManager capitals = manager();
    // The scheme is compared without regard to case, so this address is accepted.
    capitals.manifestURL.replace(0, 5, "HTTPS");
    EXPECT_TRUE(capitals.checkForUpdate());

    // The active engine already carries the manifest's revision: nothing to offer.
    writeFileAtomically(sandbox.active() / ".halvorn-engine-revision", "rev-2\n");
    EXPECT_FALSE(manager().checkForUpdate());
    writeFileAtomically(sandbox.active() / ".halvorn-engine-revision", "wine11-msync-cp28\n");

    // A state whose build equals the manifest's: nothing, whatever the revisions say.
    writeFileAtomically(EngineUpdateManager::stateURL(),
                        EngineUpdateState{{2, "E2", "other", 1}, std::nullopt, "2026-01-01T00:00:00Z"}.encode());
    EXPECT_FALSE(manager().checkForUpdate());
    fs::remove(EngineUpdateManager::stateURL());

    // A failed request surfaces as a DownloadError, which checkError does not catch, hence the
    // separate try block.
    server.serve("/engine/manifest.json", "gone", 404);
    try {
        manager().checkForUpdate();
        ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::badResponse);
    }
}

TEST_F(EngineUpdateServer, FailingAndHangingEnginesAreRolledBackWithNothingChanged) {
    FakeEngine bundled;
    bundled.payload = "bundled";
    sandbox.installActive(bundled);
    // The limit is a static setting shared by all managers. Half a second lets the engine that
    // hangs for 30 seconds fail quickly.
    EngineUpdateManager::setHealthCheckTimeoutSeconds(0.5);
    FakeEngine failing;
    failing.wineserverExit = 1;
    FakeEngine hanging;
    hanging.hangSeconds = 30;
    int build = 2;
    for (const auto& [engine, detail] :
         std::vector<std::pair<FakeEngine, std::string>>{{failing, "wineserver --version did not complete successfully"},
                                                         {hanging, "wine did not start: wine --version timed out"}}) {
        publish(build, "rev-" + std::to_string(build), engine);
        const auto found = manager().checkForUpdate();
        ASSERT_TRUE(found);
        const auto before = EngineSnapshot::take();
        try {
            manager().downloadAndInstall(*found, quietLog);
            ADD_FAILURE() << "installed a broken engine";
        } catch (const EngineUpdateError& error) {
            EXPECT_EQ(error.kind(), EngineUpdateError::Kind::healthCheckFailed);
            // Asks whether the detail starts with the expected text, so more explanation may
            // follow it.
            EXPECT_EQ(error.detail().rfind(detail, 0), 0u) << error.detail();
        }
        EXPECT_EQ(EngineSnapshot::take(), before);
        ++build;
    }
    // Puts the longer limit back, since the setting would otherwise carry over into tests that run
    // later in this process.
    EngineUpdateManager::setHealthCheckTimeoutSeconds(15);
}

TEST_F(EngineUpdateServer, BootstrapDownloadInstallsWhenNothingShipsAndIsReused) {
    TempDir work("bootstrap");
    FakeEngine engine;
    engine.revision = "";
    engine.payload = "bootstrap";
    const fs::path archive = work / "bootstrap.tar.xz";
    engine.pack(archive);
    const std::string body = slurp(archive);
    // The size and digest that the download is checked against are replaced by those of this small
    // archive. Without that the served body would be refused.
    LauncherComponentDelivery::setBootstrapEngineArchivePins(static_cast<int64_t>(body.size()), sha256::hex(body));
    server.serve("/engine/archives/Halvorn-Engine-2026091601.tar.xz", body);
    // The store appends the archive's file name to this origin, so the result has to equal the
    // path served above.
    EngineBootstrapStore::setOrigin(server.url("/engine/archives/"));
    EngineBootstrapStore store = EngineBootstrapStore::standard();
    // The store's delivery has a transport configuration of its own, which is pointed at the test
    // server here.
    store.delivery.configuration = server.transport();

    std::vector<std::string> lines;
    EngineProvisioner::provision(store, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    EXPECT_EQ(slurp(sandbox.active() / "lib/payload.bin"), "bootstrap");
    EXPECT_EQ(lines.front(), "Preparing the compatibility engine. A verified download is available if needed.");
    const fs::path cached = KWPaths::runtime() / "Bootstrap/wine11-msync-cp28/HalvornRuntime-2.0.tar.xz";
    EXPECT_TRUE(fs::exists(cached));

    // Provisioning again from scratch uses the cached archive without the network.
    fs::remove_all(sandbox.active());
    EngineProvisioner::provision(store, quietLog);
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    // Two installs but one request: the second took the archive from the cache.
    EXPECT_EQ(server.hits("/engine/archives/Halvorn-Engine-2026091601.tar.xz"), 1);

    // A failed download is wrapped once into the restore sentence; nothing changes.
    fs::remove_all(sandbox.active());
    // The cached copy has to go as well, or provisioning would succeed from it and not reach the
    // server that now answers 503.
    fs::remove(cached);
    server.serve("/engine/archives/Halvorn-Engine-2026091601.tar.xz", "busy", 503);
    try {
        EngineProvisioner::provision(store, quietLog);
        ADD_FAILURE() << "provisioned without a server";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Setup step 'Installing HalvornRuntime-2.0' failed: Halvorn could not restore the compatibility "
                  "engine. Check your connection and choose Retry install. Your games and settings have not been "
                  "changed. The component server returned HTTP 503. Please try again later.");
    }
    EXPECT_FALSE(fs::exists(sandbox.active()));
    // The pins are static and outlive this test, so those of the test archive are withdrawn.
    LauncherComponentDelivery::setBootstrapEngineArchivePins(0, "");
}

// A manifest or signature without end is read no further than its bound: the check ends with a
// sentence instead of filling the memory until the server gives up.
TEST_F(EngineUpdateServer, AManifestOrSignatureWithoutEndEndsTheCheck) {
    sandbox.installActive();
    for (const std::string path : {"/engine/manifest.json", "/engine/manifest.sig"}) {
        SCOPED_TRACE(path);
        // Publishing again serves both paths properly, which repairs the one that the previous
        // round replaced.
        publish(2, "rev-2");
        HttpsServer::Response endless;
        // The body is 65536 bytes, so 16 of them make up the limit of 1048576 bytes and whatever
        // follows exceeds it.
        endless.body = std::string(64 * 1024, '{');
        endless.endless = true;
        server.route(path, endless);
        // The watchdog keeps a check that does not stop from hanging the whole run. Result 0 means
        // the expected refusal, 1 that the check returned normally and 2 that it failed with
        // another message.
        EXPECT_EQ(exitCodeUnderBoundedWatchdog([&] {
                      try {
                          (void)manager().checkForUpdate();
                          return 1;
                      } catch (const std::exception& error) {
                          const std::string text = error.what();
                          return text.find("the response is larger than 1048576 bytes") != std::string::npos ? 0 : 2;
                      }
                  }),
                  0);
    }
}

// The sentence a launcher's installation or start ends in when a download did not come through,
// from the failures the real downloads raise: a component or an installer whose host does not
// resolve, a local HTTPS port that refuses, a server that will not hand the file out. The network
// stack's own words never reach it; a refusal that already speaks ours gives no sentence.

#include "Launchers/LauncherFailureSentence.hpp"

#include "Foundation/LauncherComponentDelivery.hpp"
#include "Foundation/SHA256.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"

#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Turns a throw into a value, so that a table row can hold the failure and both stages can read it
// later. It catches everything, not just std::exception. A call that returns normally records a
// test failure and yields null, which callers must check before they rethrow.
std::exception_ptr failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "the download did not fail";
    return nullptr;
}

// Needs a non-null pointer, since rethrowing a null one is undefined. A failure not derived from
// std::exception passes through to the caller.
std::string rawText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// GoogleTest builds a new fixture for each test, so routes registered on the server in one test
// are not there in the other.
class LauncherFailureSentenceNetTest : public ::testing::Test {
protected:
    test::HttpsServer server;
    test::TempDir dir{"launcher-failure-sentence"};

    // A component delivery from `origin`, as the engine preparation of a launcher's bottle makes it.
    std::exception_ptr componentFailure(const std::string& origin) {
        LauncherComponentDelivery::Client client;
        // The server's own transport is used even when `origin` names another host, so the rows
        // differ in their address and not in their client settings.
        client.configuration = server.transport();
        client.origin = origin;
        // No route serves this body. It only gives the payload a size (4096) and a hash that agree
        // with each other.
        const std::string body(4096, 'n');
        const LauncherComponentDelivery::Payload payload{"launcher-thread-context-1/x86_64-unix/ntdll.so",
                                                         "x86_64-unix/ntdll.so", static_cast<int64_t>(body.size()),
                                                         sha256::hex(body), true};
        return failureOf([&] { client.fetch(payload, dir / "root" / "ntdll.so", dir / "root"); });
    }

    std::exception_ptr installerFailure(const std::string& source) {
        return failureOf([&] {
            LauncherInstallerDownload::fetch(source, dir / "Downloads" / "LanternSetup.exe", server.transport());
        });
    }

    // An address on this machine where nothing listens: a server's, once it has gone.
    static std::string refusingOrigin() {
        const auto gone = std::make_unique<test::HttpsServer>();
        // The address is built before `gone` is destroyed at the end of the return, so the caller
        // gets the text of a port that has just closed. It has no path, and callers append one
        // that starts with a slash.
        return gone->url("");
    }
};

TEST_F(LauncherFailureSentenceNetTest, ADownloadThatDidNotComeThroughSaysWhatToCheckAndWhatWasKept) {
    const std::string refusing = refusingOrigin();
    server.serve("/busy/LanternSetup.exe", "busy", 503);
    // The component sentence names no file, while the installer sentence names the one being
    // fetched.
    const std::string component = "A component the launcher\u2019s engine needs could not be downloaded, so check your "
                                  "network connection and ";
    const std::string installer = "LanternSetup.exe could not be downloaded, so check your network connection and ";
    struct Stage {
        LauncherDownloadStage stage;
        std::string choice;
        std::string kept;
    };
    const std::vector<Stage> stages = {
        {LauncherDownloadStage::installation, "choose Retry installation", "; what the installation already did is kept."},
        {LauncherDownloadStage::start, "start the launcher again", "; the launcher and its games were left as they were."},
    };
    // The expected text is beginning + choice + afterChoice + kept. For the 503 row at the
    // installation stage it ends "and choose Retry installation in a while; what the installation
    // already did is kept."
    struct Row {
        std::string what;
        std::exception_ptr failure;
        std::string beginning;
        std::string afterChoice;
    };
    // Each download runs once, while the table is built, and its failure is then checked against
    // both stages: five failures, ten sentences. The .invalid top-level domain is reserved, so
    // those hosts do not resolve on any proper network.
    const std::vector<Row> rows = {
        {"component, host not found", componentFailure("https://components.halvorn.invalid/engine/components/"),
         component, ""},
        {"component, connection refused", componentFailure(refusing + "/engine/components/"), component, ""},
        {"installer, host not found", installerFailure("https://launchers.halvorn.invalid/LanternSetup.exe"), installer,
         ""},
        {"installer, connection refused", installerFailure(refusing + "/LanternSetup.exe"), installer, ""},
        {"installer, refused by the server", installerFailure(server.url("/busy/LanternSetup.exe")),
         "The server did not hand out LanternSetup.exe (HTTP 503), so check your network connection and ", " in a while"},
    };
    for (const Row& row : rows) {
        // Leaves the test on a null failure, before anything below can rethrow it.
        ASSERT_TRUE(row.failure) << row.what;
        for (const Stage& stage : stages) {
            // The streamed part is evaluated only when the comparison fails, so rawText is not
            // called on a passing row.
            EXPECT_EQ(launcherDownloadFailureSentence(row.failure, stage.stage),
                      row.beginning + stage.choice + row.afterChoice + stage.kept)
                << row.what << " (the network stack said: " << rawText(row.failure) << ")";
        }
    }
}

TEST_F(LauncherFailureSentenceNetTest, ARefusalThatSpeaksOurWordsKeepsThem) {
    // These 1024 bytes lack the MZ signature that a Windows executable starts with.
    server.serve("/small/LanternSetup.exe", std::string(1024, 'x'));
    // The target is the same server and port with a path that exists, so what sets this row apart
    // is the step from https to http.
    server.redirect("/plain/LanternSetup.exe",
                    "http://127.0.0.1:" + std::to_string(server.port()) + "/small/LanternSetup.exe");
    // The last row involves no download: it shows that an unrelated exception gets no sentence
    // either.
    const std::vector<std::pair<std::string, std::exception_ptr>> rows = {
        {"not a Windows installer", installerFailure(server.url("/small/LanternSetup.exe"))},
        {"a redirect away from https", installerFailure(server.url("/plain/LanternSetup.exe"))},
        {"not a download at all", std::make_exception_ptr(std::runtime_error("The bottle is busy."))},
    };
    for (const auto& [what, failure] : rows) {
        ASSERT_TRUE(failure) << what;
        // nullopt is the signal that there is no replacement sentence. Only the installation stage
        // is checked here.
        EXPECT_EQ(launcherDownloadFailureSentence(failure, LauncherDownloadStage::installation), std::nullopt)
            << what << ": " << rawText(failure);
    }
}

} // namespace
} // namespace kw

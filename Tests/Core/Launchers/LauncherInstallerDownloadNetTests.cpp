// The official installer download against the local HTTPS server: every row of what the download
// accepts and refuses, progress with and without a length, and stops in the middle of the body and
// with its last byte. A failure never touches the destination and never leaves a staged file.

#include "Launchers/LauncherInstallerDownload.hpp"

#include "Foundation/FileError.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Support/HttpsServer.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The real headers from PEBuilder stay at the front and zeros pad the file, so tests can vary the
// size without changing the format. A size below the built image would cut the image itself.
std::string windowsProgram(size_t size) {
    const test::PEImage image = test::PEBuilder::x64().build();
    std::string bytes(image.bytes.begin(), image.bytes.end());
    bytes.resize(size, '\0');
    return bytes;
}

// Only the first eight bytes carry the signature and the rest is filler. The download accepts this
// body, so its check does not need a complete package.
std::string installerPackage(size_t size) {
    std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    bytes.resize(size, 'm');
    return bytes;
}

// One server serves the whole suite, while each test gets its own fixture object and so an empty
// folder and an empty progress list. Routes and hit counts belong to the shared server, so a test
// uses paths of its own, and compares a count with an earlier reading where it has already
// requested that path.
class LauncherInstallerDownloadNetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        // The suite can be set up again in the same process, for example with gtest's repeat
        // option, so no dangling pointer is left between runs.
        server_ = nullptr;
    }
    test::HttpsServer& server() { return *server_; }

    // Turns a server path into a full URL, passes the server's own transport and records every
    // progress report. Tests that need their own progress callback or a further check call
    // LauncherInstallerDownload::fetch directly.
    fs::path fetch(const std::string& path, const fs::path& destination, const CancellationCheck& isCancelled = {}) {
        return LauncherInstallerDownload::fetch(server().url(path), destination, server().transport(), isCancelled,
                                                [this](const LauncherDownloadProgress& p) {
                                                    // The lock allows the callback to run on any thread.
                                                    // Tests read the list without it, but only once
                                                    // fetch has returned.
                                                    std::lock_guard guard(lock);
                                                    progress.push_back(p);
                                                });
    }

    // Lists the top level of the test folder only, sorted because directory iteration has no fixed
    // order. Comparing the full list reveals a staged file left beside the destination, whatever
    // its name.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir{"installer-download"};
    std::mutex lock;
    std::vector<LauncherDownloadProgress> progress;
    static test::HttpsServer* server_;
};

test::HttpsServer* LauncherInstallerDownloadNetTest::server_ = nullptr;

// Runs the call and returns a copy of the expected error so that its fields can be checked. Error
// is named by the caller and Call is deduced. An exception of another type passes through and
// fails the test.
template <typename Error, typename Call>
Error thrown(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the expected error was not thrown";
    // There is no Error to return here, so throwing ends the test body after the failure has been
    // recorded.
    throw std::runtime_error("not thrown");
}

TEST(LauncherDownloadProgressTests, FractionAndDescription) {
    struct Row {
        int64_t received;
        std::optional<int64_t> expected;
        std::optional<double> fraction;
        std::string description;
    };
    // Units are decimal: 1,500 bytes is 1.5 KB and rounds to "2 KB", while MB shows one decimal
    // and GB two. Receiving 150 of 100 bytes caps the fraction at 1.0, and an expected length of 0
    // gives no fraction, as an unknown length does.
    const std::vector<Row> rows = {
        {50, 100, 0.5, "50 bytes of 100 bytes"},
        {150, 100, 1.0, "150 bytes of 100 bytes"},
        {0, 0, std::nullopt, "0 bytes of 0 bytes"},
        {10, std::nullopt, std::nullopt, "10 bytes downloaded"},
        {1'500, std::nullopt, std::nullopt, "2 KB downloaded"},
        {12'345'678, 80'200'000, 12'345'678 / 80'200'000.0, "12.3 MB of 80.2 MB"},
        {1'230'000'000, 2'000'000'000, 0.615, "1.23 GB of 2.00 GB"},
    };
    for (const auto& row : rows) {
        const LauncherDownloadProgress progress{row.received, row.expected};
        // The doubles are compared exactly, which is why the 80.2 MB row spells out its division
        // instead of a rounded literal.
        EXPECT_EQ(progress.fraction(), row.fraction) << row.description;
        EXPECT_EQ(progress.description(), row.description);
    }
}

TEST_F(LauncherInstallerDownloadNetTest, RefusesInsecureSourcesAndOtherFileTypesBeforeAnyRequest) {
    server().serve("/never.exe", windowsProgram(300000));
    // Host, port and path lead to the file that is really served, so the scheme is the only thing
    // wrong with this address.
    const std::string insecure = "http://127.0.0.1:" + std::to_string(server().port()) + "/never.exe";
    // Each row breaks one rule: an http source, a .zip destination, a destination without
    // extension, and a relative destination path.
    const std::vector<std::pair<std::string, fs::path>> rows = {
        {insecure, dir / "sub/setup.exe"},
        {server().url("/never.exe"), dir / "sub/setup.zip"},
        {server().url("/never.exe"), dir / "sub/setup"},
        {server().url("/never.exe"), fs::path("relative/setup.exe")},
    };
    for (const auto& row : rows) {
        const auto error = thrown<LauncherWorkspaceError>(
            [&] { LauncherInstallerDownload::fetch(row.first, row.second, server().transport()); });
        EXPECT_EQ(error.text(), "The publisher must provide a secure Windows installer download.") << row.second;
    }
    // No hit and no "sub" folder show that the refusal comes before both the request and the
    // creation of the destination's parent.
    EXPECT_EQ(server().hits("/never.exe"), 0);
    EXPECT_FALSE(fs::exists(dir / "sub"));
}

TEST_F(LauncherInstallerDownloadNetTest, AcceptsAProgramAndAPackageWithAndWithoutAnnouncedLength) {
    const std::string program = windowsProgram(300000);
    server().serve("/SteamSetup.exe", program);
    test::HttpsServer::Response unannounced;
    // 262144 bytes (256 × 1024) is accepted here, while a program of 262143 bytes is refused in
    // RefusedResponsesLeaveTheDestinationUntouched.
    unannounced.body = installerPackage(262144);
    unannounced.withoutLength = true;
    server().route("/Epic.msi", unannounced);

    // Nothing has created "Downloads" yet, so the download has to make the missing parent folder
    // itself.
    EXPECT_EQ(fetch("/SteamSetup.exe", dir / "Downloads/steam-installer.exe"), dir / "Downloads/steam-installer.exe");
    EXPECT_EQ(test::slurp(dir / "Downloads/steam-installer.exe"), program);
    ASSERT_GE(progress.size(), 2u);
    // The first report has no expected length even though this response announces one. Callers
    // must cope with an empty value before the real length appears.
    EXPECT_EQ(progress.front(), (LauncherDownloadProgress{0, std::nullopt}));
    EXPECT_EQ(progress.back(), (LauncherDownloadProgress{300000, 300000}));

    // Reports pile up across fetches within a test, and those of the first download carry a length
    // that would fail the loop below.
    progress.clear();
    fetch("/Epic.msi", dir / "Downloads/epic-installer.msi");
    EXPECT_EQ(test::slurp(dir / "Downloads/epic-installer.msi"), unannounced.body);
    for (const auto& p : progress) {
        EXPECT_FALSE(p.expectedBytes);
        EXPECT_FALSE(p.fraction());
        EXPECT_TRUE(p.description().ends_with(" downloaded")) << p.description();
    }
    EXPECT_EQ(fs::directory_iterator(dir / "Downloads") == fs::directory_iterator(), false);
    // entries() sees only the top folder, so the contents of "Downloads" are listed here in the
    // same way.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "Downloads")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"epic-installer.msi", "steam-installer.exe"}));
}

TEST_F(LauncherInstallerDownloadNetTest, FollowsHttpsRedirectsAndRefusesAnInsecureOne) {
    const std::string program = windowsProgram(270000);
    server().serve("/final.exe", program);
    server().redirect("/moved.exe", server().url("/final.exe"));
    server().redirect("/insecure.exe", "http://127.0.0.1:" + std::to_string(server().port()) + "/final.exe");

    fetch("/moved.exe", dir / "gog-installer.exe");
    EXPECT_EQ(test::slurp(dir / "gog-installer.exe"), program);

    // The successful redirect has already requested /final.exe, so the count is compared with this
    // reading and not with zero.
    const int before = server().hits("/final.exe");
    dir.write("ea-installer.exe", "previous");
    const auto error = thrown<DownloadError>([&] { fetch("/insecure.exe", dir / "ea-installer.exe"); });
    // A refused redirect arrives as a DownloadError of kind network with the reason in
    // underlying(), unlike an insecure starting address, which throws LauncherWorkspaceError.
    EXPECT_EQ(error.kind(), DownloadError::Kind::network);
    EXPECT_EQ(error.underlying(), "The publisher redirected to an insecure download. The installer was not opened.");
    EXPECT_EQ(server().hits("/final.exe"), before);
    EXPECT_EQ(test::slurp(dir / "ea-installer.exe"), "previous");
    EXPECT_EQ(entries(), (std::vector<std::string>{"ea-installer.exe", "gog-installer.exe"}));
}

// Each refusal after the transfer leaves the earlier installer in place and nothing staged.
TEST_F(LauncherInstallerDownloadNetTest, RefusedResponsesLeaveTheDestinationUntouched) {
    test::HttpsServer::Response shortBody;
    shortBody.body = windowsProgram(300000);
    // The announcement promises 100000 bytes more than the body holds, so the transfer ends at
    // 300000 of 400000 and counts as truncated.
    shortBody.announcedLength = 400000;
    server().route("/short.exe", shortBody);
    test::HttpsServer::Response error500;
    error500.status = 500;
    // The body would pass as an installer, which leaves the status as the only reason to refuse
    // it.
    error500.body = windowsProgram(300000);
    server().route("/error.exe", error500);
    // 200 × 1024 is 204800 bytes, clearly too small, and the next file misses 262144 by a single
    // byte. Both have proper program headers, so size alone decides.
    server().serve("/small.exe", windowsProgram(200 * 1024));
    server().serve("/almost.exe", windowsProgram(262143));
    server().serve("/text.exe", std::string(300000, 'x'));
    // A well-formed program offered as .msi: the content has to match the extension, not merely be
    // some kind of installer.
    server().serve("/program.msi", windowsProgram(300000));

    struct Row {
        std::string path;
        std::string destination;
        DownloadError::Kind kind;
    };
    // /missing.exe has no route, so the server answers 404. The rows share two destinations, so
    // one look at both files after the loop covers every refusal.
    const std::vector<Row> rows = {
        {"/missing.exe", "rockstar-installer.exe", DownloadError::Kind::badResponse},
        {"/error.exe", "rockstar-installer.exe", DownloadError::Kind::badResponse},
        {"/short.exe", "rockstar-installer.exe", DownloadError::Kind::truncated},
        {"/small.exe", "rockstar-installer.exe", DownloadError::Kind::invalidContent},
        {"/almost.exe", "rockstar-installer.exe", DownloadError::Kind::invalidContent},
        {"/text.exe", "rockstar-installer.exe", DownloadError::Kind::invalidContent},
        {"/program.msi", "epic-installer.msi", DownloadError::Kind::invalidContent},
    };
    dir.write("rockstar-installer.exe", "previous exe");
    dir.write("epic-installer.msi", "previous msi");
    for (const auto& row : rows) {
        const auto error = thrown<DownloadError>([&] { fetch(row.path, dir / row.destination); });
        EXPECT_EQ(error.kind(), row.kind) << row.path << ": " << error.what();
        if (row.path == "/missing.exe") {
            EXPECT_EQ(error.status(), 404);
        }
        if (row.path == "/short.exe") {
            EXPECT_EQ(error.expected(), 400000);
            EXPECT_EQ(error.received(), 300000);
        }
    }
    EXPECT_EQ(test::slurp(dir / "rockstar-installer.exe"), "previous exe");
    EXPECT_EQ(test::slurp(dir / "epic-installer.msi"), "previous msi");
    EXPECT_EQ(entries(), (std::vector<std::string>{"epic-installer.msi", "rockstar-installer.exe"}));
}

// The caller's further check (the vendor's signature) sees the staged download after the format
// check; a file it refuses never takes the destination's name, and the refusal names the
// destination, not the staged file.
TEST_F(LauncherInstallerDownloadNetTest, AFurtherCheckRunsBeforeTheInstallerTakesItsName) {
    const std::string program = windowsProgram(300000);
    server().serve("/unsigned.exe", program);
    server().serve("/notaprogram.exe", std::string(300000, 'x'));
    const fs::path destination = dir / "ea-installer.exe";
    dir.write("ea-installer.exe", "previous, checked");
    std::vector<fs::path> seen;
    const auto refuse = [&](const fs::path& file) {
        seen.push_back(file);
        // The check can read the complete body, so the staged file is fully written before it is
        // called.
        EXPECT_EQ(test::slurp(file), program);
        throw DownloadError::invalidContent(file.filename().string(), "it is not signed by Vendor");
    };
    // The two empty arguments are the cancellation check and the progress callback, which come
    // before the further check.
    const auto download = [&](const std::string& path, const Downloader::Validator& verify) {
        return LauncherInstallerDownload::fetch(server().url(path), destination, server().transport(), {}, {}, verify);
    };

    const auto error = thrown<DownloadError>([&] { download("/unsigned.exe", refuse); });
    EXPECT_STREQ(error.what(), "ea-installer.exe is not a valid Windows installer: it is not signed by Vendor");
    ASSERT_EQ(seen.size(), 1u);
    // The check was handed a different path from the destination, yet the message above names
    // ea-installer.exe.
    EXPECT_NE(seen.front(), destination);
    EXPECT_EQ(test::slurp(destination), "previous, checked");
    EXPECT_EQ(entries(), std::vector<std::string>{"ea-installer.exe"});

    // The format is checked first; a file the further check accepts is saved.
    seen.clear();
    EXPECT_EQ(thrown<DownloadError>([&] { download("/notaprogram.exe", refuse); }).detail(), "missing MZ header");
    EXPECT_TRUE(seen.empty());
    // The same URL refused above now succeeds and replaces the earlier installer, so a refusal
    // does not block a later attempt.
    download("/unsigned.exe", [&](const fs::path& file) { seen.push_back(file); });
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::slurp(destination), program);
    EXPECT_EQ(entries(), std::vector<std::string>{"ea-installer.exe"});
}

TEST_F(LauncherInstallerDownloadNetTest, AFolderInThePlaceOfTheDestinationIsNotSaved) {
    server().serve("/ubisoft.exe", windowsProgram(300000));
    // A folder with something in it cannot be replaced by a file. The transfer itself is valid, so
    // the failure comes at the saving step, as a LauncherWorkspaceError rather than a
    // DownloadError.
    fs::create_directories(dir / "ubisoft-installer.exe/inside");
    const auto error = thrown<LauncherWorkspaceError>([&] { fetch("/ubisoft.exe", dir / "ubisoft-installer.exe"); });
    EXPECT_EQ(error.text(), "The downloaded installer could not be saved. Try again.");
    EXPECT_EQ(entries(), (std::vector<std::string>{"ubisoft-installer.exe"}));
}

TEST_F(LauncherInstallerDownloadNetTest, StopsInTheMiddleOfTheBodyAndWithTheLastByte) {
    test::HttpsServer::Response slow;
    // 64 pieces of 16384 bytes with 100 ms between them take about 6.4 seconds, which leaves ample
    // time to stop in between.
    slow.body = windowsProgram(64 * 16384);
    slow.pauseBetweenPiecesMs = 100;
    server().route("/slow.exe", slow);
    server().serve("/whole.exe", windowsProgram(300000));
    dir.write("battlenet-installer.exe", "previous");

    // Mid-body: the stop comes once some bytes arrived, long before the last.
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(LauncherInstallerDownload::fetch(
                     server().url("/slow.exe"), dir / "battlenet-installer.exe", server().transport(),
                     [&] { return stop.load(); },
                     [&](const LauncherDownloadProgress& p) {
                         // 2 × 16384 is 32768 bytes, about two of the 64 pieces. The flag is
                         // atomic because the progress callback sets it and the cancellation check
                         // reads it, possibly on different threads.
                         if (p.receivedBytes >= 2 * 16384) stop = true;
                     }),
                 CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)); // not the 6.4 s body
    EXPECT_EQ(test::slurp(dir / "battlenet-installer.exe"), "previous");
    EXPECT_EQ(entries(), (std::vector<std::string>{"battlenet-installer.exe"}));

    // At completion: the stop arrives with the last byte; nothing is published after it.
    stop = false;
    EXPECT_THROW(LauncherInstallerDownload::fetch(
                     server().url("/whole.exe"), dir / "battlenet-installer.exe", server().transport(),
                     [&] { return stop.load(); },
                     [&](const LauncherDownloadProgress& p) {
                         // The length is tested before it is read because early reports may not
                         // have one.
                         if (p.expectedBytes && p.receivedBytes == *p.expectedBytes) stop = true;
                     }),
                 CancellationError);
    EXPECT_EQ(test::slurp(dir / "battlenet-installer.exe"), "previous");
    EXPECT_EQ(entries(), (std::vector<std::string>{"battlenet-installer.exe"}));

    // Before the start: no request at all.
    const int hits = server().hits("/whole.exe");
    EXPECT_THROW(fetch("/whole.exe", dir / "battlenet-installer.exe", [] { return true; }), CancellationError);
    EXPECT_EQ(server().hits("/whole.exe"), hits);
}

} // namespace
} // namespace kw

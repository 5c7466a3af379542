#include "Foundation/AuthenticodeSignature.hpp"
#include "Foundation/DownloadError.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/MissingTool.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/ProcessTable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(AuthenticodeSignatureTests, TheRevocationOptionGoesOnlyToAToolThatTakesIt) {
    const struct {
        const char* versionOutput;
        bool takes;
    } cases[] = {
        {"osslsigncode 2.5, using:\n\tOpenSSL 3.0.7 1 Nov 2022 (Library: OpenSSL 3.0.19 27 Jan 2026)\n", false},
        {"osslsigncode 2.7, using:\n", false},
        {"osslsigncode 2.8, using:\n", true},
        {"osslsigncode 2.9, using:\n\tOpenSSL 3.0.13 30 Jan 2024 (Library: OpenSSL 3.0.19 27 Jan 2026)\n", true},
        {"osslsigncode 2.10, using:\n", true}, // not "2.1"
        {"osslsigncode 3.0, using:\n", true},
        {"osslsigncode 1.7.1\n", false},
        {"osslsigncode 2, using:\n", false},
        {"Unknown command: --version\nUsage: osslsigncode 2.9 ...\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AuthenticodeSignature::takesIgnoreCdp(c.versionOutput), c.takes) << c.versionOutput;
}

// Debian 12's own osslsigncode, unpacked beside the build by scripts/bootstrap; the installed one
// may be a newer backport.
fs::path debianSignatureTool() { return fs::path(KW_TEST_DEBIAN_TOOLS_DIR) / "osslsigncode-2.5-4/usr/bin/osslsigncode"; }

// Installers signed in a throw-away hierarchy: by the expected publisher, by another one under the
// same root, and the first changed after signing.
class SignedInstallers {
public:
    static const SignedInstallers& shared() {
        static const SignedInstallers installers;
        return installers;
    }
    fs::path root() const { return test::CodeSigningRoot::shared().root(); }
    fs::path byPublisher() const { return dir_ / "publisher.exe"; }
    fs::path byAnotherPublisher() const { return dir_ / "another.exe"; }
    fs::path tampered() const { return dir_ / "tampered.exe"; }

private:
    SignedInstallers() : dir_("signed-installers") {
        auto image = test::PEBuilder::x64().build();
        image.bytes.resize(300000, 0);
        image.writeTo(dir_ / "unsigned.exe");
        const auto& signing = test::CodeSigningRoot::shared();
        signing.sign(dir_ / "unsigned.exe", byPublisher(), "Valve Corp.");
        signing.sign(dir_ / "unsigned.exe", byAnotherPublisher(), "Valve Corp. Imitations");
        std::string bytes = test::slurp(byPublisher());
        bytes[4096] = static_cast<char>(bytes[4096] ^ 0x5A);
        dir_.write("tampered.exe", bytes);
    }
    TempDir dir_;
};

struct SignatureTool {
    const char* name;
    fs::path (*path)();
};

void PrintTo(const SignatureTool& tool, std::ostream* out) { *out << tool.name; }

class AuthenticodeSignatureToolTests : public testing::TestWithParam<SignatureTool> {};

TEST_P(AuthenticodeSignatureToolTests, AcceptsOnlyTheExpectedPublishersIntactInstaller) {
    const fs::path tool = GetParam().path();
    if (!fs::exists(tool)) KW_SKIP_FOR_MISSING_TOOL(tool.string() + " is missing: scripts/bootstrap fetches it");
    const auto& installers = SignedInstallers::shared();
    const struct {
        const char* name;
        fs::path file;
        std::optional<std::string> refusal;
    } cases[] = {
        {"signed by the publisher", installers.byPublisher(), std::nullopt},
        {"signed by another publisher under the same root", installers.byAnotherPublisher(),
         "it is not signed by Valve Corp."},
        {"changed after signing", installers.tampered(),
         "it does not carry a valid signature from the expected publisher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AuthenticodeSignature::verify(c.file, installers.root(), tool, 60, "Valve Corp.");
            EXPECT_FALSE(c.refusal) << "accepted";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent);
            EXPECT_EQ(std::optional<std::string>(error.detail()), c.refusal) << error.description();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, AuthenticodeSignatureToolTests,
                         testing::Values(SignatureTool{"Installed", [] { return fs::path("/usr/bin/osslsigncode"); }},
                                         SignatureTool{"Debian12", debianSignatureTool}),
                         [](const testing::TestParamInfo<SignatureTool>& info) { return std::string(info.param.name); });

// The tests' stand-in for a tool taken over by what it reads (Fixtures/HostileTool), copied to a
// file named for the way it behaves as the signature tool.
fs::path hostileToolAs(const TempDir& folder, const std::string& behaviour) {
    const fs::path tool = folder / behaviour;
    fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "host-fixtures/hostile-tool", tool);
    return tool;
}

// A checker that prints a file of the person's and then outlives its time-out: the refusal, which
// is shown and logged, must not carry what it printed.
TEST(AuthenticodeSignatureTests, ARefusalCarriesNothingTheToolPrinted) {
    const TempDir folder("leaking-tool");
    const std::string secret = "the person's secret 5b1c";
    folder.write("secret", secret);
    const fs::path installer = folder.write("downloads/installer.exe", "MZ");
    const fs::path root = folder.write("root.pem", "");
    const fs::path tool = hostileToolAs(folder, "leak-secret");
    try {
        ShellRunner::run(tool, {"verify", "-in", installer.string()}, {.timeoutSeconds = 0.5});
        FAIL() << "no time-out";
    } catch (const ShellError& error) {
        ASSERT_NE(error.description().find(secret), std::string::npos)
            << "the stand-in leaks nothing: " << error.description();
    }
    try {
        AuthenticodeSignature::verify(installer, root, tool, 0.5);
        FAIL() << "accepted";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent);
        EXPECT_NE(error.description().find("timed out after 0.5 seconds"), std::string::npos) << error.description();
        EXPECT_EQ(error.description().find(secret), std::string::npos) << error.description();
    }
}

// A tool that hangs when asked its version, with a child of its own: the question ends at its
// time-out with everything the tool started, and the check goes on to its own answer.
TEST(AuthenticodeSignatureTests, AVersionQuestionThatHangsEndsWithEverythingItStarted) {
    const TempDir folder("hanging-tool");
    const fs::path installer = folder.write("installer.exe", "MZ");
    const fs::path root = folder.write("root.pem", "");
    const fs::path tool = hostileToolAs(folder, "hang-version");
    const auto started = std::chrono::steady_clock::now();
    try {
        AuthenticodeSignature::verify(installer, root, tool, 0.5);
        FAIL() << "accepted";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.detail(), "it does not carry a valid signature from the expected publisher");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The time-out, the second between its SIGTERM and SIGKILL, and the check itself; what the tool
    // left holding its output would add the five seconds the runner waits for the output to end.
    EXPECT_LT(seconds, 4.0);
    std::vector<pid_t> left;
    for (const pid_t pid : test::allProcesses())
        if (test::processFile(pid, "cmdline").starts_with(tool.string() + '\0')) left.push_back(pid);
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the tool are left";
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
}

} // namespace
} // namespace kw

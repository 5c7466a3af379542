/*
 * Makes throw-away certificates with the system's openssl and signs Windows programs with
 * osslsigncode. The shared instance creates two self-signed roots in a static folder; an instance
 * over an existing root makes a folder for its leaves alone. Signing asks leaf() for the
 * organization's certificate, which is made on first use and found on disk afterwards, so the
 * folder doubles as the cache.
 */
#include "Support/CodeSigningRoot.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/TempDir.hpp"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>

namespace kw::test {

namespace fs = std::filesystem;

namespace {

// A tool that fails becomes an exception carrying its command line and output, so callers go on
// without checking exit codes.
void runTool(const fs::path& tool, const std::vector<std::string>& arguments) {
    const auto result = ShellRunner::run(tool, arguments, {.timeoutSeconds = 60.0});
    if (result.exitCode != 0)
        throw std::runtime_error(ShellRunner::commandLine(tool, arguments) + " failed:\n" + result.output);
}

// Held through the whole of leaf(): two threads asking for one organization must not both find the
// certificate missing and write the same files.
std::mutex leafLock;

// A random positive serial of 30 hex digits. The roots are shared by test programs running at once, so a serial
// file beside a root (openssl's -CAcreateserial) would be read and rewritten by several of them at once.
std::string randomSerial() {
    std::random_device source;
    std::string serial = "0x";
    const char* digits = "0123456789abcdef";
    serial += digits[1 + source() % 7]; // a leading digit from 1 to 7 keeps the serial positive
    for (int i = 0; i < 29; ++i) serial += digits[source() % 16];
    return serial;
}

// Must run before the first leaf(), which passes this file to openssl; both constructors do so.
void writeLeafExtensions(const fs::path& dir) {
    std::FILE* ext = std::fopen((dir / "leaf.ext").c_str(), "w");
    if (!ext) throw std::runtime_error("cannot write leaf.ext");
    std::fputs("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n", ext);
    std::fclose(ext);
}

} // namespace

const CodeSigningRoot& CodeSigningRoot::shared() {
    // If a tool fails in the constructor, the exception leaves the static unset and the next call
    // tries again.
    static const CodeSigningRoot instance;
    return instance;
}

CodeSigningRoot::CodeSigningRoot() {
    // Its construction ends before that of the shared instance, so it is destroyed after it.
    static TempDir dir("code-signing");
    dir_ = dir.path();
    for (const char* name : {"root", "other-root"})
        runTool("/usr/bin/openssl",
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir_ / name).string() + ".key", "-out",
                 (dir_ / name).string() + ".pem", "-days", "3", "-subj", std::string("/CN=Throw-away ") + name,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    rootPEM_ = dir_ / "root.pem";
    rootKey_ = dir_ / "root.key";
    writeLeafExtensions(dir_);
}

CodeSigningRoot::CodeSigningRoot(const fs::path& rootPEM, const fs::path& rootKey) : rootPEM_(rootPEM), rootKey_(rootKey) {
    auto dir = std::make_shared<TempDir>("code-signing");
    dir_ = dir->path();
    // Held as shared_ptr<void>, which still destroys a TempDir; copies of this object share the
    // folder.
    ownedDir_ = dir;
    writeLeafExtensions(dir_);
}

fs::path CodeSigningRoot::root() const { return rootPEM_; }
fs::path CodeSigningRoot::otherRoot() const { return dir_ / "other-root.pem"; }

fs::path CodeSigningRoot::leaf(const std::string& organization) const {
    std::lock_guard<std::mutex> guard(leafLock);
    std::string name;
    // For example "Test Org, A" gives the file name "leaf-Test_Org__A".
    for (const char c : organization) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const fs::path base = dir_ / ("leaf-" + name);
    // The certificate is written last, after the key and the request, so finding it means the key
    // is there too.
    if (fs::exists(base.string() + ".pem")) return base;
    runTool("/usr/bin/openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", base.string() + ".key", "-out",
                                 base.string() + ".csr", "-subj",
                                 "/C=US/ST=Washington/O=" + organization + "/CN=" + organization});
    runTool("/usr/bin/openssl", {"x509", "-req", "-in", base.string() + ".csr", "-CA", root().string(), "-CAkey",
                                 rootKey_.string(), "-set_serial", randomSerial(), "-out", base.string() + ".pem",
                                 "-days", "3", "-extfile", (dir_ / "leaf.ext").string()});
    return base;
}

void CodeSigningRoot::sign(const fs::path& input, const fs::path& output, const std::string& organization) const {
    const fs::path base = leaf(organization);
    std::error_code ec;
    // Clears the output of an earlier run; a file that is not there is no error.
    fs::remove(output, ec);
    runTool("/usr/bin/osslsigncode", {"sign", "-certs", base.string() + ".pem", "-key", base.string() + ".key", "-h",
                                      "sha256", "-in", input.string(), "-out", output.string()});
}

std::string CodeSigningRoot::signedFixtureInstaller(const std::string& fixture, const std::string& organization) const {
    const TempDir work("signed-installer");
    std::string bytes = slurp(fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / fixture);
    // Padded before signing, so that the signature covers the padding. A fixture must not exceed
    // 300000 bytes, as resize would cut it.
    bytes.resize(300000, '\0');
    work.write("unsigned.exe", bytes);
    sign(work / "unsigned.exe", work / "signed.exe", organization);
    return slurp(work / "signed.exe");
}

} // namespace kw::test

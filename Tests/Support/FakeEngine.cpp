/*
 * Builds small engine trees out of shell scripts, packs them with tar and signs bytes with a
 * throwaway Ed25519 key. Packing writes the tree into a temporary folder first and archives that
 * folder's contents, so the same writer serves both unpacked and archived engines. Failures of tar
 * or OpenSSL are thrown as runtime errors.
 */
#include "Support/FakeEngine.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/TempDir.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kw::test {

namespace {

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Single quotes keep the shell from expanding anything. A quote inside closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        if (c == '\'') result += "'\\''";
        else result += c;
    }
    return result + "'";
}

std::string script(int exitCode, const std::string& output, double hangSeconds) {
    std::string text = "#!/bin/sh\n";
    // The sleep runs in the background so that a SIGTERM to the script ends it at once too.
    if (hangSeconds > 0) {
        // A shell holds back a trap until a foreground command ends, but a signal interrupts
        // `wait`. 143 is 128 + 15, the usual status for SIGTERM.
        text += "trap 'kill $p 2>/dev/null; exit 143' TERM\nsleep " + std::to_string(hangSeconds) +
                " & p=$!\nwait $p\n";
    }
    // The text is an argument, not the format, so a % in it prints as it stands. Empty output
    // prints nothing, not even a newline.
    if (!output.empty()) text += "printf '%s\\n' " + quoted(output) + "\n";
    text += "exit " + std::to_string(exitCode) + "\n";
    return text;
}

} // namespace

void FakeEngine::write(const fs::path& root) const {
    fs::create_directories(root / "lib");
    if (withShare) fs::create_directories(root / "share/wine");
    writeText(root / "bin/wine", script(wineExit, wineOutput, hangSeconds));
    writeText(root / "bin/wineserver", script(wineserverExit, wineserverOutput, hangSeconds));
    fs::permissions(root / "bin/wine", fs::perms(0755));
    // 0644 leaves wineserver present but not executable, which is a different case from a missing
    // file.
    fs::permissions(root / "bin/wineserver", wineserverExecutable ? fs::perms(0755) : fs::perms(0644));
    writeText(root / "lib/payload.bin", payload);
    if (!revision.empty()) writeText(root / ".halvorn-engine-revision", revision + "\n");
}

void FakeEngine::pack(const fs::path& archive, const std::string& topFolder) const {
    TempDir work("fake-engine");
    write(topFolder.empty() ? work.path() : work / topFolder);
    packFolder(work.path(), archive);
}

void packFolder(const fs::path& folder, const fs::path& archive) {
    fs::create_directories(archive.parent_path());
    std::vector<std::string> arguments{"-cJf", archive.string(), "-C", folder.string()};
    // Naming the entries gives members such as bin/wine rather than ./bin/wine. The iterator also
    // returns dot files, so the revision marker is packed.
    for (const auto& entry : fs::directory_iterator(folder)) arguments.push_back(entry.path().filename().string());
    const ShellResult result = ShellRunner::run("/usr/bin/tar", arguments, {.timeoutSeconds = 120});
    if (result.exitCode != 0) throw std::runtime_error("tar failed: " + result.output);
}

TestSigningKey::TestSigningKey() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key_ == nullptr) throw std::runtime_error("Ed25519 key generation failed");
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// Encodes the 32 raw key bytes without any DER wrapping, which makes 44 base64 characters.
std::string TestSigningKey::publicKeyBase64() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw, &length) != 1 || length != 32) {
        throw std::runtime_error("cannot read the public key");
    }
    return base64(std::string(reinterpret_cast<char*>(raw), length));
}

// Ed25519 does its own hashing, so no digest is named and the whole message goes through one call.
std::string TestSigningKey::sign(const std::string& bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t length = sizeof signature;
    const bool ok = context != nullptr &&
                    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
                    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size()) == 1;
    // Freed before the check so that the throw does not leak it; a null context is accepted.
    EVP_MD_CTX_free(context);
    if (!ok || length != 64) throw std::runtime_error("signing failed");
    return std::string(reinterpret_cast<char*>(signature), length);
}

std::string TestSigningKey::base64(const std::string& bytes) {
    // Three bytes become four characters, rounded up, plus one for the NUL EVP_EncodeBlock writes.
    // For 32 bytes that is 4 * 11 + 1 = 45; the call returns 44 and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

} // namespace kw::test

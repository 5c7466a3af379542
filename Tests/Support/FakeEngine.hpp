#pragma once

#include <filesystem>
#include <string>

namespace kw::test {

// Engine trees for the engine tests: a plain root whose bin/wine and bin/wineserver are shell
// scripts answering "--version" as told, with lib/, share/ and a revision marker.
struct FakeEngine {
    std::string revision = "wine11-msync-cp28"; // empty: no marker
    int wineExit = 0;
    std::string wineOutput = "wine-11.0 (fake)";
    int wineserverExit = 0;
    std::string wineserverOutput = "Wine server 11.0 (fake)";
    double hangSeconds = 0;       // both programs sleep this long before answering
    bool withShare = true;
    bool wineserverExecutable = true;
    std::string payload = "engine"; // bytes of lib/payload.bin, to tell two engines apart

    // Writes the tree at `root` (created).
    void write(const std::filesystem::path& root) const;

    // Writes the tree under `topFolder` inside a temporary folder (empty: at the archive's top)
    // and packs it with `tar -cJf` into `archive`.
    void pack(const std::filesystem::path& archive, const std::string& topFolder = "HalvornRuntime-2.0") const;
};

// Packs whatever lies in `folder` (its entries at the archive's top) into an xz tar archive.
void packFolder(const std::filesystem::path& folder, const std::filesystem::path& archive);

// A fresh Ed25519 key pair made with OpenSSL for signing test manifests.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    std::string publicKeyBase64() const;
    std::string sign(const std::string& bytes) const; // the 64 raw signature bytes

    static std::string base64(const std::string& bytes);

private:
    void* key_ = nullptr; // EVP_PKEY
};

} // namespace kw::test

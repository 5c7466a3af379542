// An engine update install of a ~300 MB archive beside a plain `tar -xJf` of the same file.
// The install reads the archive twice (its digest, then one pass that extracts and lists every
// member for the member check), health-checks the new engine, syncs its files to disk (the
// writeback of each starts while tar unpacks the next), makes its records durable and swaps the
// slots; the aim is at most 1.5x the plain extraction (the "ratio" counter; digest_s is
// the part spent before the extraction starts). The archive is generated when the program starts:
// mostly incompressible bytes from a cheap generator, packed with xz -0, so that making it takes
// seconds, not minutes.

#include "BenchmarkMain.hpp"
#include "Engine/EngineUpdateManager.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t totalBytes = 300LL * 1024 * 1024;
constexpr int64_t fileBytes = 4LL * 1024 * 1024;

void writeText(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, mode);
}

void writeEngine(const fs::path& root, const std::string& revision) {
    writeText(root / "bin/wine", "#!/bin/sh\necho wine-11.0\n", fs::perms(0755));
    writeText(root / "bin/wineserver", "#!/bin/sh\necho wineserver 11.0\n", fs::perms(0755));
    fs::create_directories(root / "share/wine");
    fs::create_directories(root / "lib");
    if (!revision.empty()) writeText(root / ".halvorn-engine-revision", revision + "\n");
}

void run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto result = kw::ShellRunner::run(program, arguments, {.timeoutSeconds = 900});
    if (result.exitCode != 0) throw std::runtime_error(program + " failed: " + result.output);
}

struct Fixture {
    fs::path work;
    fs::path archive;
    kw::EngineUpdateManifest manifest;

    Fixture() {
        char pattern[] = "/tmp/kw-engine-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        work = pattern;
        const fs::path tree = work / "tree/HalvornRuntime-2.0";
        writeEngine(tree, "");
        // xorshift bytes: incompressible to xz, and made at memory speed.
        uint64_t state = 0x9E3779B97F4A7C15ULL;
        std::string block(static_cast<size_t>(fileBytes), '\0');
        for (int64_t written = 0, index = 0; written < totalBytes; written += fileBytes, ++index) {
            auto* words = reinterpret_cast<uint64_t*>(block.data());
            for (size_t i = 0; i < block.size() / 8; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                words[i] = state;
            }
            writeText(tree / ("lib/wine/x86_64-unix/module-" + std::to_string(index) + ".so"), block);
        }
        archive = work / "engine.tar.xz";
        run("/bin/sh", {"-c", "tar -C '" + (work / "tree").string() + "' -cf - HalvornRuntime-2.0 | xz -0 -T2 -c > '" +
                                  archive.string() + "'"});
        fs::remove_all(work / "tree");

        manifest.schemaVersion = 1;
        manifest.channel = "stable";
        manifest.build = 2;
        manifest.version = "Benchmark";
        manifest.revision = "rev-bench";
        manifest.url = "https://updates.example/engine.tar.xz";
        manifest.sha256 = kw::sha256::hexOfFile(archive);
        manifest.compressedSize = static_cast<int64_t>(fs::file_size(archive));
        manifest.minimumAppBuild = 1;
        manifest.releasedAt = "2026-12-01T00:00:00Z";
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The install goes through the signed-manifest front; the benchmark signs with a throw-away key.
kw::VerifiedEngineManifest signedManifest(const kw::EngineUpdateManifest& manifest, std::string& publicKey);

void BM_EngineUpdateInstallVsTar(benchmark::State& state) {
    state.SetLabel("baseline: tar -xJf of the same archive");
    Fixture& f = fixture();
    std::string publicKey;
    const kw::VerifiedEngineManifest verified = signedManifest(f.manifest, publicKey);
    const kw::EngineUpdateManager manager{"https://updates.example/m.json", "https://updates.example/m.sig", publicKey,
                                          100};
    double tarSeconds = 0;
    double installSeconds = 0;
    double digestSeconds = 0;
    for (auto _ : state) {
        // Plain extraction of the same file.
        const fs::path plain = f.work / "plain";
        fs::create_directories(plain);
        auto started = Clock::now();
        run("/usr/bin/tar", {"-xJf", f.archive.string(), "-C", plain.string()});
        tarSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        fs::remove_all(plain);

        // A fresh support folder with a bundled engine, then the update.
        const fs::path support = f.work / "support";
        fs::remove_all(support);
        kw::KWPaths::setRootOverride(support);
        writeEngine(support / "Runtime/HalvornRuntime-2.0", "wine11-msync-cp28");
        ::sync();
        started = Clock::now();
        // The first line comes once the digest has passed, right before the extraction starts.
        std::optional<Clock::time_point> extractionStarted;
        manager.installArchive(f.archive, verified, [&](const std::string&) {
            if (!extractionStarted) extractionStarted = Clock::now();
        });
        if (extractionStarted) digestSeconds += std::chrono::duration<double>(*extractionStarted - started).count();
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        installSeconds += elapsed;
        state.SetIterationTime(elapsed);
        kw::KWPaths::setRootOverride(std::nullopt);
        fs::remove_all(support);
    }
    state.counters["archive_MB"] = static_cast<double>(f.manifest.compressedSize) / 1e6;
    state.counters["tar_s"] = tarSeconds / static_cast<double>(state.iterations());
    state.counters["install_s"] = installSeconds / static_cast<double>(state.iterations());
    state.counters["digest_s"] = digestSeconds / static_cast<double>(state.iterations());
    state.counters["ratio"] = installSeconds / tarSeconds;
}
BENCHMARK(BM_EngineUpdateInstallVsTar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// Signing lives in its own small block: OpenSSL's Ed25519 with a key made for this run.
#include <openssl/evp.h>

namespace {

std::string base64(const unsigned char* bytes, size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<size_t>(written));
    return out;
}

kw::VerifiedEngineManifest signedManifest(const kw::EngineUpdateManifest& manifest, std::string& publicKey) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    size_t rawLength = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &rawLength);
    publicKey = base64(raw, rawLength);
    const std::string bytes = manifest.encode();
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return kw::EngineUpdateManager::verifyAndDecode(bytes, std::string(reinterpret_cast<char*>(signature), length),
                                                    publicKey);
}

} // namespace

KW_BENCHMARK_MAIN()

// Installing a ~150 MB application archive into the inactive slot beside a plain `tar -xf` of the
// same file followed by `sync`. The install verifies the archive's Ed25519 signature over its bytes
// before anything is unpacked, lists and judges every member, unpacks, checks the unpacked tree,
// fsyncs every file and folder and runs the new program's self-check; the "ratio" counter is install
// time over `tar -xf` + `sync` time, "ratio_tar_only" over `tar -xf` alone (verify_s is the part
// spent on the signature). The archive is generated when the program starts: a plain tar of mostly
// incompressible bytes from a cheap generator, so that making it takes seconds.

#include "BenchmarkMain.hpp"
#include "Foundation/Ed25519.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Updates/AppSlotInstall.hpp"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t totalBytes = 150LL * 1024 * 1024;
constexpr int64_t fileBytes = 2LL * 1024 * 1024;
constexpr int64_t build = 43;

void writeText(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, mode);
}

void run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto result = kw::ShellRunner::run(program, arguments, {.timeoutSeconds = 900});
    if (result.exitCode != 0) throw std::runtime_error(program + " failed: " + result.output);
}

std::string programScript() {
    return "#!/bin/sh\nif [ \"$1\" = --self-check ]; then echo " + std::to_string(build) + "; exit 0; fi\n";
}

struct Fixture {
    fs::path work;
    fs::path archive;
    std::string rawKey;
    std::string signature;

    Fixture() {
        char pattern[] = "/tmp/kw-app-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        work = pattern;
        const fs::path tree = work / "tree";
        writeText(tree / "bin/kestrelwick", programScript(), fs::perms(0755));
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
            writeText(tree / ("lib/part-" + std::to_string(index / 16) + "/module-" + std::to_string(index) + ".so"), block);
        }
        archive = work / "update.tar";
        run("/usr/bin/tar", {"-C", tree.string(), "-cf", archive.string(), "."});
        fs::remove_all(tree);
        sign();
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }

    void sign() {
        std::ifstream in(archive, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        unsigned char raw[32];
        size_t rawLength = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &rawLength);
        rawKey.assign(reinterpret_cast<char*>(raw), rawLength);
        unsigned char out[64];
        size_t length = sizeof out;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, out, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        signature.assign(reinterpret_cast<char*>(out), length);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_AppSlotInstallVsTar(benchmark::State& state) {
    state.SetLabel("baseline: tar -xf of the same archive, then sync");
    Fixture& f = fixture();
    double tarSeconds = 0;
    double tarSyncSeconds = 0;
    double installSeconds = 0;
    double verifySeconds = 0;
    for (auto _ : state) {
        const fs::path plain = f.work / "plain";
        fs::create_directories(plain);
        ::sync();
        auto started = Clock::now();
        run("/usr/bin/tar", {"-xf", f.archive.string(), "-C", plain.string()});
        tarSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        ::sync();
        tarSyncSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        fs::remove_all(plain);

        // An install folder whose slot a holds the running program.
        const fs::path folder = f.work / "install";
        fs::remove_all(folder);
        writeText(folder / "slots/a/bin/kestrelwick", programScript(), fs::perms(0755));
        fs::create_directory_symlink("slots/a", folder / "current");
        ::sync();
        started = Clock::now();
        if (!kw::ed25519::verifyFile(f.rawKey, f.signature, f.archive)) throw std::runtime_error("signature");
        verifySeconds += std::chrono::duration<double>(Clock::now() - started).count();
        kw::AppSlotInstall::prepare(folder, f.archive, build, 30);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        installSeconds += elapsed;
        state.SetIterationTime(elapsed);
        fs::remove_all(folder);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(f.archive)) / 1e6;
    state.counters["tar_s"] = tarSeconds / iterations;
    state.counters["tar_sync_s"] = tarSyncSeconds / iterations;
    state.counters["install_s"] = installSeconds / iterations;
    state.counters["verify_s"] = verifySeconds / iterations;
    state.counters["ratio"] = installSeconds / tarSyncSeconds;
    state.counters["ratio_tar_only"] = installSeconds / tarSeconds;
}
BENCHMARK(BM_AppSlotInstallVsTar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

KW_BENCHMARK_MAIN()

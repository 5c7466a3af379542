// Crash safety of the browser preparation, shown by killing: a child SIGKILLs itself before each
// write (every backup, settings file and rollback write reaches beforeWrite), or dies in the middle
// of writing its first backup (a file-size limit raises SIGXFSZ there). Every settings file must
// then hold its bytes from before or after, and the next run must finish the job.

#include "Publishers/BattleNetCompatibility.hpp"

#include "KilledChild.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace BNC = BattleNetCompatibility;

struct Profiles {
    TempDir dir{"bnet-crash"};
    Bottle bottle{"bnet", dir.path() / "prefix"};
    // Large enough that writing one backup takes many system calls.
    const std::string alice = R"({"Client":{"HardwareAcceleration":"true","Pad":")" + std::string(200000, 'a') + R"("}})";
    const std::string bob = R"({"Client":{"Keep":1},"Pad":")" + std::string(200000, 'b') + R"("})";

    Profiles() {
        put("alice", alice);
        put("bob", bob);
    }
    fs::path settings(const std::string& profile) const {
        return bottle.driveC() / "users" / profile / BNC::settingsRelativePath;
    }
    void put(const std::string& profile, const std::string& bytes) const {
        fs::create_directories(settings(profile).parent_path());
        writeFileAtomically(settings(profile), bytes);
    }
    BNC::Outcome prepare(const std::function<void(const fs::path&)>& beforeWrite = {}) const {
        return BNC::prepare(bottle, [] { return false; }, beforeWrite);
    }
    std::string digest(const std::string& profile) const { return sha256::hex(slurp(settings(profile))); }
};

TEST(BattleNetCompatibilityCrashTests, KilledBeforeEveryWriteLeavesBeforeOrAfter) {
    Profiles reference;
    const std::string aliceBefore = sha256::hex(reference.alice), bobBefore = sha256::hex(reference.bob);
    int total = 0;
    reference.prepare([&](const fs::path&) { ++total; });
    const std::string aliceAfter = reference.digest("alice"), bobAfter = reference.digest("bob");
    EXPECT_EQ(total, 4) << "two backups, two settings files";

    for (int k = 1; k <= total; ++k) {
        Profiles f;
        const int status = runInKilledChild([&] {
            int count = 0;
            f.prepare([&](const fs::path&) {
                if (++count == k) ::kill(::getpid(), SIGKILL);
            });
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "kill point " << k;
        const std::string alice = f.digest("alice"), bob = f.digest("bob");
        EXPECT_TRUE(alice == aliceBefore || alice == aliceAfter) << "kill point " << k;
        EXPECT_TRUE(bob == bobBefore || bob == bobAfter) << "kill point " << k;
        EXPECT_NO_THROW(f.prepare()) << "kill point " << k << ": the next run";
        EXPECT_EQ(f.digest("alice"), aliceAfter) << "kill point " << k;
        EXPECT_EQ(f.digest("bob"), bobAfter) << "kill point " << k;
    }
}

// A backup is linked into place whole: a run that dies while writing one leaves no partial backup
// under the digest's name, which every later run would refuse as an unverifiable checkpoint.
TEST(BattleNetCompatibilityCrashTests, DyingWhileWritingABackupLeavesNoPartialOne) {
    Profiles f;
    const int status = runInKilledChild([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        f.prepare();
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    const fs::path backup = f.bottle.prefix / BNC::backupFolderName / (sha256::hex(f.alice) + ".config");
    EXPECT_TRUE(!fs::exists(backup) || slurp(backup) == f.alice) << "a partial backup was left";
    EXPECT_EQ(f.prepare(), BNC::Outcome::prepared(2));
    EXPECT_EQ(slurp(backup), f.alice);
}

} // namespace
} // namespace kw::test

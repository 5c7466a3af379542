// Crash safety of the helper replacement, shown by killing: each mode runs in a child that SIGKILLs
// itself at one write (every step boundary before a write, the publish included), or that dies in
// the middle of its first large write (a file-size limit raises SIGXFSZ there). Every file the run
// touches must then hold its bytes from before or after, and the next run must finish the job.

#include "KilledChild.hpp"
#include "RockstarHelperFixture.hpp"

#include "Foundation/StepBoundary.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace RSC = RockstarSignInCompatibility;
using Files = std::map<std::string, std::string>;

struct HelperMode {
    std::string name;
    std::string current, original; // original empty = absent
};

std::vector<HelperMode> modes() {
    const auto& h = RockstarHelperFixture::helpers();
    return {{"first install", h.vendorA, ""},
            {"reinstall", h.vendorA, h.vendorA},
            {"vendor update", h.vendorB, h.vendorA},
            {"legacy migration", h.legacyWrapper, h.vendorB}};
}

void arrange(RockstarHelperFixture& f, const HelperMode& mode) {
    f.put(f.current(), mode.current);
    if (!mode.original.empty()) f.put(f.original(), mode.original);
}

int boundaries = 0;
int killAt = -1;

void countBoundaries() {
    StepBoundary::setHookForTesting([](std::string_view) {
        if (++boundaries == killAt) ::kill(::getpid(), SIGKILL);
    });
}

// Each file either as it was before or as it is after; temporaries of a killed writer are ignored.
void expectBeforeOrAfter(const Files& found, const Files& before, const Files& after, const std::string& where) {
    std::set<std::string> names;
    for (const auto& [name, digest] : found) {
        if (fs::path(name).filename().string().starts_with(".")) continue;
        names.insert(name);
    }
    for (const auto& [name, digest] : before) names.insert(name);
    for (const auto& [name, digest] : after) names.insert(name);
    for (const auto& name : names) {
        const auto value = [&](const Files& files) {
            const auto it = files.find(name);
            return it == files.end() ? std::string("absent") : it->second;
        };
        EXPECT_TRUE(value(found) == value(before) || value(found) == value(after))
            << where << ": " << name << " is neither as before nor as after";
    }
}

// Runs prepare in a child that `setUp` prepares to die; returns how it ended.
int runChild(const RockstarHelperFixture& f, const std::function<void()>& setUp) {
    return runInKilledChild([&] {
        setUp();
        f.prepare();
    });
}

Files withoutTemporaries(const Files& files) {
    Files out;
    for (const auto& [name, digest] : files)
        if (!fs::path(name).filename().string().starts_with(".")) out[name] = digest;
    return out;
}

TEST(RockstarSignInCompatibilityCrashTests, KilledAtEveryWriteLeavesBeforeOrAfter) {
    for (const auto& mode : modes()) {
        RockstarHelperFixture reference;
        arrange(reference, mode);
        const Files before = reference.snapshot();
        boundaries = 0;
        killAt = -1;
        countBoundaries();
        reference.prepare();
        StepBoundary::setHookForTesting({});
        const int total = boundaries;
        const Files after = reference.snapshot();
        EXPECT_GE(total, 3) << mode.name;

        for (int k = 1; k <= total; ++k) {
            const std::string where = mode.name + ", kill point " + std::to_string(k) + " of " + std::to_string(total);
            RockstarHelperFixture f;
            arrange(f, mode);
            const int status = runChild(f, [k] {
                boundaries = 0;
                killAt = k;
                countBoundaries();
            });
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where;
            expectBeforeOrAfter(f.snapshot(), before, after, where);
            EXPECT_NO_THROW(f.prepare()) << where << ": the next run";
            EXPECT_EQ(withoutTemporaries(f.snapshot()), after) << where << ": the next run";
        }
    }
}

// The write-once files (the first-install copy of the vendor helper, the checkpoint of a vendor
// update) are staged and linked whole: a run that dies halfway through writing one leaves no
// partial file under its name, which every later run would refuse.
TEST(RockstarSignInCompatibilityCrashTests, DyingInTheMiddleOfAWriteLeavesNoPartialFile) {
    for (const auto& mode : modes()) {
        RockstarHelperFixture f;
        arrange(f, mode);
        const Files before = f.snapshot();
        const int status = runChild(f, [] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << mode.name;
        for (const auto& [name, digest] : withoutTemporaries(f.snapshot())) {
            const auto it = before.find(name);
            if (it != before.end() && it->second == digest) continue;
            EXPECT_TRUE(digest == sha256::hex(RockstarHelperFixture::helpers().vendorA) ||
                        digest == sha256::hex(RockstarHelperFixture::helpers().vendorB))
                << mode.name << ": " << name << " was left partly written";
        }
        EXPECT_NO_THROW(f.prepare()) << mode.name << ": the next run";
        EXPECT_EQ(f.inspect().kind, LauncherHelperStateKind::currentManaged) << mode.name;
    }
}

} // namespace
} // namespace kw::test

// The atomic writer under power loss: a record replaced or first written by it is, after the cut,
// its old bytes or its new ones, and once the writer has returned, always the new ones.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Support/PowerLossSweep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

std::optional<std::string> atomicRecordOf(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return slurp(file);
}

} // namespace

TEST(AtomicFilePowerLoss, RecordsAreOldOrNewAndDurableOnceWritten) {
    KW_REQUIRE_CRASHFS();
    PowerLossMount mount;
    TempDir dir("atomic");
    const fs::path record = dir / "records/record.json";
    const std::string big(300 * 1024, 'n'); // many writes through the file system
    struct AtomicCase {
        const char* name;
        std::optional<std::string> before;
        std::function<void()> write;
        std::string after;
    };
    const std::vector<AtomicCase> cases{
        {"atomic file writer: replace", "old", [&] { writeFileAtomically(record, big, 0644, "test.write"); }, big},
        {"atomic file writer: first write", std::nullopt,
         [&] { writeFileAtomically(record, "first", 0644, "test.write"); }, "first"},
        {"atomic file writer: first writer wins", std::nullopt,
         [&] {
             if (!writeFileExclusively(record, "mine", 0644, "test.write")) throw std::runtime_error("lost the race");
         },
         "mine"},
    };
    for (const auto& atomicCase : cases) {
        const auto tally = sweepPowerLoss(
            mount.crashFs(),
            {atomicCase.name,
             [&] {
                 fs::remove_all(dir / "records");
                 fs::create_directories(dir / "records");
                 if (atomicCase.before) writeFileAtomically(record, *atomicCase.before);
             },
             [&] {
                 // The cut before the writer runs, its own as it stages and replaces; the harness
                 // adds the one after it returned.
                 StepBoundary::reach("test.before-write");
                 atomicCase.write();
             },
             [&] { removeStaleTemporaries(record, 0); },
             [&] {
                 const auto now = atomicRecordOf(record);
                 if (now == atomicCase.before) return Survived::old;
                 return now == atomicCase.after ? Survived::fresh : Survived::other;
             }});
        EXPECT_EQ(tally.other, 0u) << atomicCase.name;
    }
}

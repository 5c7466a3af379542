// The atomic writer under power loss: a record replaced or first written by it is, after the cut,
// its old bytes or its new ones, and once the writer has returned, always the new ones.

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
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
    // A batch of two records written with one folder sync: each is old or new, both new once it
    // returned. The judge reads the pair: both old is the old state, anything else but both new fails.
    const fs::path second = dir / "records/second.json";
    struct BatchCase {
        const char* name;
        FolderSync sync;
    };
    for (const BatchCase& batch : {BatchCase{"atomic file writer: batch", FolderSync::now},
                                   BatchCase{"atomic file writer: batch, folder synced by its caller", FolderSync::byCaller}}) {
        const auto tally = sweepPowerLoss(
            mount.crashFs(),
            {batch.name,
             [&] {
                 fs::remove_all(dir / "records");
                 fs::create_directories(dir / "records");
                 writeFileAtomically(record, "old");
             },
             [&] {
                 StepBoundary::reach("test.before-write");
                 writeFilesAtomically(dir / "records", {{"record.json", big}, {"second.json", "second"}}, batch.sync,
                                      0644, "test.write");
                 if (batch.sync == FolderSync::byCaller) {
                     StepBoundary::reach("test.before-sync");
                     syncFolder(dir / "records");
                 }
             },
             [&] {
                 removeStaleTemporaries(record, 0);
                 removeStaleTemporaries(second, 0);
             },
             [&] {
                 const auto first = atomicRecordOf(record);
                 const auto other = atomicRecordOf(second);
                 if (first != "old" && first != big) return Survived::other;
                 if (other && other != "second") return Survived::other;
                 if (first == big && other == "second") return Survived::fresh;
                 return Survived::old;
             }});
        EXPECT_EQ(tally.other, 0u) << batch.name;
    }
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

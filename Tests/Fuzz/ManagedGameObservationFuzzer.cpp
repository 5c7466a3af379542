// What the launch acknowledgement reads of other programs: the argument and environment block a
// process carries, the process table (names a Windows program chooses) and the mapped-image
// list. The readers never crash, answer only with ids the text names, and never name a prefix
// the block does not carry.
#include "ManagedSessions/ManagedGameProcessObservation.hpp"
#include "ManagedSessions/ManagedGameProcessOwner.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ManagedGameObservationFuzzer {

namespace {

namespace O = kw::ManagedGameProcessObservation;

// Nothing here exists, so no file-system answer can match by accident.
const O::Target target{"L", "G", "/fuzz/prefix/drive_c/Games/Game.exe", "/fuzz/prefix"};

bool namedIn(const std::string& text, int32_t pid) { return text.find(std::to_string(pid)) != std::string::npos; }

} // namespace

KW_FUZZ_TARGET(ManagedGameObservationFuzzer) {
    FuzzedDataProvider input(data, size);
    const std::string block = input.ConsumeRandomLengthString(4096);
    const std::string table = input.ConsumeRandomLengthString(4096);
    const std::string images = input.ConsumeRemainingBytesAsString();
    kwfuzz::note("block", block);
    kwfuzz::note("table", table);
    kwfuzz::note("images", images);

    if (const auto prefix = kw::ManagedGameProcessOwner::prefix(block)) {
        const std::string path = prefix->string();
        KW_FUZZ_CHECK(!path.empty() && path.front() == '/' && path.size() <= 1024);
        KW_FUZZ_CHECK(block.find("WINEPREFIX=" + path + std::string(1, '\0')) != std::string::npos ||
                      block.find("WINEPREFIX=" + path) + 11 + path.size() == block.size());
    }

    const auto candidates = O::candidatePIDs(table, target);
    for (const int32_t pid : candidates) KW_FUZZ_CHECK(pid >= 1 && namedIn(table, pid));
    const auto byCommand = O::commandPathPIDs(table, candidates, target);
    KW_FUZZ_CHECK(std::includes(candidates.begin(), candidates.end(), byCommand.begin(), byCommand.end()));
    const auto matched = O::matchingPIDs(images, candidates, target);
    KW_FUZZ_CHECK(std::includes(candidates.begin(), candidates.end(), matched.begin(), matched.end()));
    for (const int32_t pid : kw::ManagedGameSocketOwner::serverPIDs(table)) KW_FUZZ_CHECK(pid >= 1 && namedIn(table, pid));
    (void)O::commandImage(table, target.prefix);
    return 0;
}

} // namespace ManagedGameObservationFuzzer

// Process output is whatever a program prints: decoding yields valid UTF-8 and leaves valid
// text alone, and the lines collected do not depend on how the bytes were split into reads.
#include "Foundation/LineCollector.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace LineCollectorFuzzer {

namespace {

struct Collected {
    std::string text;
    std::vector<std::string> lines;
    bool operator==(const Collected&) const = default;
};

// Feeds `bytes` in pieces whose sizes come from `cuts` (cycled); none: all at once.
Collected collect(const std::string& bytes, const std::vector<uint8_t>& cuts) {
    Collected out;
    kw::LineCollector collector({}, [&](const std::string& line) { out.lines.push_back(line); });
    std::size_t at = 0, cut = 0;
    while (at < bytes.size()) {
        const std::size_t length = cuts.empty() ? bytes.size() : std::size_t{cuts[cut++ % cuts.size()]} + 1;
        collector.append(std::string_view(bytes).substr(at, length));
        at += length;
    }
    collector.finish();
    collector.append("ignored once finished");
    out.text = collector.collected();
    return out;
}

} // namespace

KW_FUZZ_TARGET(LineCollectorFuzzer) {
    FuzzedDataProvider input(data, size);
    const std::vector<uint8_t> cuts = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 8));
    const std::size_t keep = input.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    kwfuzz::note("output", bytes);
    kwfuzz::note("read sizes - 1", std::string(cuts.begin(), cuts.end()));

    const std::string decoded = kw::LineCollector::decodeLossy(bytes);
    KW_FUZZ_CHECK(kwfuzz::isValidUTF8(decoded));
    KW_FUZZ_CHECK(kw::LineCollector::decodeLossy(decoded) == decoded);
    if (kwfuzz::isValidUTF8(bytes)) KW_FUZZ_CHECK(decoded == bytes);

    const std::string tail = kw::LineCollector::lastCharacters(decoded, keep);
    KW_FUZZ_CHECK(decoded.ends_with(tail) && kwfuzz::isValidUTF8(tail));

    const Collected whole = collect(bytes, {});
    KW_FUZZ_CHECK(kwfuzz::isValidUTF8(whole.text));
    for (const auto& line : whole.lines) KW_FUZZ_CHECK(!line.empty() && kwfuzz::isValidUTF8(line));
    KW_FUZZ_CHECK(collect(bytes, cuts) == whole);
    return 0;
}

} // namespace LineCollectorFuzzer

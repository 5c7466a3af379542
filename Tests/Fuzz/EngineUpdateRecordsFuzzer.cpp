// The engine updater reads records that come from the network (the manifest and its signature)
// and from disk (the state file and the two journals, which a crash or a person may damage).
// Each either decodes or throws, a decoded record survives being written and read back, and the
// signature check answers with one of its errors for any manifest, signature and key bytes.
#include "Engine/EngineUpdateError.hpp"
#include "Engine/EngineUpdateManager.hpp"
#include "Engine/EngineUpdateRecords.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace EngineUpdateRecordsFuzzer {

namespace {

template <typename Record>
void roundTrip(const std::string& bytes) {
    Record record;
    try {
        record = Record::decode(bytes);
    } catch (const std::exception&) {
        return;
    }
    KW_FUZZ_CHECK(Record::decode(record.encode()) == record);
}

} // namespace

KW_FUZZ_TARGET(EngineUpdateRecordsFuzzer) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = kwfuzz::quoted(input);
    roundTrip<kw::EngineUpdateManifest>(input);
    roundTrip<kw::EngineUpdateState>(input);
    roundTrip<kw::EnginePendingTransaction>(input);
    roundTrip<kw::EnginePendingRollback>(input);

    // Split: manifest | signature | key, at the first two NUL bytes.
    const size_t first = input.find('\0');
    const size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
    if (second == std::string::npos) return 0;
    try {
        (void)kw::EngineUpdateManager::verifyAndDecode(input.substr(0, first), input.substr(first + 1, second - first - 1),
                                                       input.substr(second + 1));
        // A forged signature over fuzzed bytes verifying would be a broken check.
        KW_FUZZ_CHECK(false);
    } catch (const kw::EngineUpdateError& error) {
        KW_FUZZ_CHECK(error.kind() == kw::EngineUpdateError::Kind::invalidConfiguration ||
                      error.kind() == kw::EngineUpdateError::Kind::invalidSignature);
    }
    return 0;
}

} // namespace EngineUpdateRecordsFuzzer

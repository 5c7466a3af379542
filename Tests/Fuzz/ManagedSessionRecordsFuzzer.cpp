// The managed game session receipt and the per-game settings file are read from inside a
// bottle, where Windows programs write too. Decoding either fails with DecodingError or gives a
// value that encodes and decodes back to itself.
#include "Foundation/DecodingError.hpp"
#include "ManagedSessions/ManagedCommandSession.hpp"
#include "ManagedSessions/ManagedGameSettings.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ManagedSessionRecordsFuzzer {

KW_FUZZ_TARGET(ManagedSessionRecordsFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("input", text);
    try {
        const auto receipt = kw::ManagedCommandSession::Receipt::decode(text);
        std::string encoded;
        try {
            encoded = receipt.encoded();
        } catch (const nlohmann::json::exception&) {
            return 0; // text that is not UTF-8 has no JSON form; it was read, never written back
        }
        KW_FUZZ_CHECK(kw::ManagedCommandSession::Receipt::decode(encoded) == receipt);
    } catch (const kw::DecodingError&) {
    }
    try {
        const auto record = kw::ManagedGameSettings::Record::decode(text);
        nlohmann::json back = {{"version", record.version}, {"launcherID", record.launcherID},
                               {"gameID", record.gameID}, {"settings", record.settings}};
        std::string encoded;
        try {
            encoded = back.dump();
        } catch (const nlohmann::json::exception&) {
            return 0;
        }
        const auto again = kw::ManagedGameSettings::Record::decode(encoded);
        KW_FUZZ_CHECK(again.version == record.version && again.launcherID == record.launcherID &&
                      again.gameID == record.gameID && again.settings == record.settings);
    } catch (const kw::DecodingError&) {
    }
    return 0;
}

} // namespace ManagedSessionRecordsFuzzer

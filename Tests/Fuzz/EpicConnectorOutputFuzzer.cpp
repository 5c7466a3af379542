// The connector's output mixes log lines with JSON: outside input. Reading the last JSON line
// gives a value or the one "no readable response" error, never another exception.
#include "Publishers/EpicNativeBridge.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>

namespace EpicConnectorOutputFuzzer {

KW_FUZZ_TARGET(EpicConnectorOutputFuzzer) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = "output: " + kwfuzz::quoted(output) + "\n";
    namespace ENB = kw::EpicNativeBridge;
    try {
        ENB::decodeStatus(output);
    } catch (const kw::EpicNativeBridgeError& error) {
        KW_FUZZ_CHECK(error.errorCase() == kw::EpicNativeBridgeError::Case::responseMissing);
    }
    try {
        const auto games = ENB::decodeGames(output);
        KW_FUZZ_CHECK(games.size() <= output.size());
    } catch (const kw::EpicNativeBridgeError& error) {
        KW_FUZZ_CHECK(error.errorCase() == kw::EpicNativeBridgeError::Case::responseMissing);
    }
    return 0;
}

} // namespace EpicConnectorOutputFuzzer

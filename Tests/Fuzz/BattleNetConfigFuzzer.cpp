// Battle.net.config is written by the client inside the bottle: outside input. Preparing it either
// refuses it as unreadable or gives settings that the next preparation leaves alone, with the
// setting off and nothing else of the client's object lost.
#include "Publishers/BattleNetCompatibility.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace BattleNetConfigFuzzer {

KW_FUZZ_TARGET(BattleNetConfigFuzzer) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = "bytes: " + kwfuzz::quoted(bytes) + "\n";
    namespace BNC = kw::BattleNetCompatibility;
    std::optional<std::string> prepared;
    try {
        prepared = BNC::preparedSettings(bytes);
    } catch (const BNC::PreparationError& error) {
        KW_FUZZ_CHECK(error.errorCase() == BNC::PreparationError::Case::invalidConfiguration);
        return 0;
    }
    if (!prepared) return 0;
    const auto json = nlohmann::json::parse(*prepared);
    KW_FUZZ_CHECK(json["Client"]["HardwareAcceleration"] == "false");
    KW_FUZZ_CHECK(!BNC::preparedSettings(*prepared).has_value());
    return 0;
}

} // namespace BattleNetConfigFuzzer

// Registry exports, reg query output and routing receipts come from Wine and from disk: reading
// them must only ever succeed or throw, and every key section found must export again.
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/RegistryExportText.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace RoutingRegistryTextFuzzer {

KW_FUZZ_TARGET(RoutingRegistryTextFuzzer) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = kw::RegistryExportText::decode(bytes);
    const auto sections = kw::RegistryExportText::sections(text);
    for (const auto& section : sections) {
        const auto exported = kw::RegistryExportText::keyExport(sections, section.key);
        KW_FUZZ_CHECK(exported.has_value());
        const auto again = kw::RegistryExportText::sections(*exported);
        KW_FUZZ_CHECK(!again.empty());
    }
    (void)kw::RegistryExportText::encodeUTF16LE(text);
    (void)kw::WineGraphicsExecutableRegistryBackend::parseStringValues(std::string(bytes));
    try {
        auto receipt = nlohmann::json::parse(bytes).get<kw::GraphicsExecutableRoutingPlan>();
        kw::GraphicsExecutableRouter::validate(receipt);
    } catch (const std::exception&) {
    }
    return 0;
}

} // namespace RoutingRegistryTextFuzzer

// Profile files come from the catalog and from the user's Profiles folder, where anything may be
// put: decoding answers a profile or throws DecodingError, a decoded profile is written and read
// back unchanged, and planning a launch from it succeeds or throws the resolver's own error.
#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityResolver.hpp"
#include "Values/CompatibilityResolverError.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Foundation/DecodingError.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace CompatProfileFuzzer {

KW_FUZZ_TARGET(CompatProfileFuzzer) {
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) return 0;

    kw::CompatProfile profile;
    try {
        profile = document.get<kw::CompatProfile>();
    } catch (const kw::DecodingError&) {
        return 0;
    }

    const nlohmann::json written = profile;
    const auto reread = nlohmann::json::parse(written.dump(2)).get<kw::CompatProfile>();
    KW_FUZZ_CHECK(reread == profile);

    const std::string fileName = profile.fileName();
    KW_FUZZ_CHECK(fileName.find('/') == std::string::npos && fileName.ends_with(".json"));
    for (const auto api : kw::allCases<kw::GraphicsAPI>()) (void)profile.launchArguments(api);
    (void)profile.effectiveLauncherCompatibility();
    try {
        (void)kw::CompatibilityResolver::resolve(profile, kw::CompatibilityUserOverride::none);
    } catch (const kw::CompatibilityResolverError&) {
    }
    return 0;
}

} // namespace CompatProfileFuzzer

// The stored overrides document (one member per app id) is read back from the user's
// preferences file, which may be damaged or edited by hand: each member decodes or throws
// DecodingError, a decoded override is written and read back unchanged, a document that does
// not decode is kept byte for byte, and what loading salvages survives the canonical save.
#include "Compatibility/CompatibilityOverrideDocument.hpp"
#include "Compatibility/CompatibilityPreferences.hpp"
#include "Compatibility/CompatibilityResolver.hpp"
#include "Compatibility/CompatibilityScheme.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Foundation/DecodingError.hpp"
#include "Platform/UserDefaults.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace CompatibilityUserOverrideFuzzer {

namespace {

namespace Document = kw::CompatibilityOverrideDocument;

// Whether the member decodes; a decoded one must survive being written and read.
bool decodes(const nlohmann::json& member) {
    kw::CompatibilityUserOverride userOverride;
    try {
        userOverride = member.get<kw::CompatibilityUserOverride>();
    } catch (const kw::DecodingError&) {
        return false;
    }
    const nlohmann::json written = userOverride;
    KW_FUZZ_CHECK(nlohmann::json::parse(written.dump()).get<kw::CompatibilityUserOverride>() == userOverride);
    KW_FUZZ_CHECK(userOverride.isEmpty() == (written == nlohmann::json::object()));
    (void)kw::CompatibilityResolver::applying(userOverride, kw::CompatibilityScheme{});
    return true;
}

} // namespace

KW_FUZZ_TARGET(CompatibilityUserOverrideFuzzer) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto document = nlohmann::json::parse(bytes, nullptr, false);
    bool wholeDocumentDecodes = !document.is_discarded() && document.is_object();
    if (!document.is_discarded()) {
        if (document.is_object()) {
            for (const auto& [appID, member] : document.items())
                wholeDocumentDecodes = decodes(member) && wholeDocumentDecodes;
        } else {
            (void)decodes(document);
        }
    }

    // The same bytes as the stored document.
    kw::UserDefaults defaults("overrides", kwfuzz::scratchFolder());
    std::filesystem::remove(defaults.file());
    defaults.setData(kw::CompatibilityPreferences::overridesKey, bytes);

    const auto loaded = Document::load(defaults);
    KW_FUZZ_CHECK(loaded.decodedCleanly == wholeDocumentDecodes);
    KW_FUZZ_CHECK(defaults.data(Document::recoveryKey) ==
                  (wholeDocumentDecodes ? std::nullopt : std::optional<std::string>(bytes)));
    for (const auto& [appID, userOverride] : loaded.overrides) KW_FUZZ_CHECK(appID > 0 && !userOverride.isEmpty());
    try {
        (void)kw::CompatibilityPreferences::storedOverride(220, defaults);
        KW_FUZZ_CHECK(wholeDocumentDecodes);
    } catch (const kw::DecodingError&) {
        KW_FUZZ_CHECK(!wholeDocumentDecodes);
    }

    Document::save(defaults, loaded.overrides);
    const auto reloaded = Document::load(defaults);
    KW_FUZZ_CHECK(reloaded.decodedCleanly);
    KW_FUZZ_CHECK(reloaded.overrides == loaded.overrides);
    return 0;
}

} // namespace CompatibilityUserOverrideFuzzer

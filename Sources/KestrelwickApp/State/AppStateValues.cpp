/*
 * Locates the main bottle, converts the engine preference to and from its stored text, and decides
 * from the account text whether Epic is connected.
 */
#include "State/AppStateValues.hpp"

#include "Foundation/Brand.hpp"
#include "Foundation/KWPaths.hpp"

namespace kw::app {

Bottle mainBottle() { return Bottle{Brand::bottleName, KWPaths::appSupport() / "Bottles" / Brand::bottleName}; }

std::string_view toString(EngineOverride value) {
    switch (value) {
    case EngineOverride::automatic: return "auto";
    case EngineOverride::dxmt: return "dxmt";
    case EngineOverride::d3dmetal: return "d3dmetal";
    }
    // Reached only by a value outside the enumerators, which then reads as automatic.
    return "auto";
}

EngineOverride engineOverrideFromStored(std::string_view text) {
    if (text == "dxmt") return EngineOverride::dxmt;
    if (text == "d3dmetal") return EngineOverride::d3dmetal;
    return EngineOverride::automatic;
}

// The optional is tested first, so a status not yet loaded counts as not connected.
bool EpicState::isEpicConnected() const {
    return epicNativeStatus && !epicNativeStatus->account.empty() && epicNativeStatus->account != "<not logged in>";
}

}  // namespace kw::app

/*
 * Switches the host to the U.S. layout for the first lease and back after the last.
 * beginUSPhysical() saves the earlier source once the switch has succeeded, and further leases
 * share that saved state. end() and releaseAll() both finish in restoreOriginalSource(), which
 * forgets it.
 */
#include "State/GameKeyboardLayout.hpp"

#include "Foundation/UUID.hpp"
#include "Services/HostServices.hpp"

namespace kw::app {

GameKeyboardLayout::LayoutError GameKeyboardLayout::LayoutError::enableFailed(int32_t status) {
    return LayoutError(Kind::enableFailed,
                       "macOS could not enable the U.S. keyboard layout (status " + std::to_string(status) + ").");
}

GameKeyboardLayout::LayoutError GameKeyboardLayout::LayoutError::selectFailed(int32_t status) {
    return LayoutError(Kind::selectFailed,
                       "macOS could not select the U.S. keyboard layout (status " + std::to_string(status) + ").");
}

GameKeyboardLayout::LayoutError GameKeyboardLayout::LayoutError::usLayoutUnavailable() {
    return LayoutError(Kind::usLayoutUnavailable,
                       "The built-in U.S. keyboard layout is unavailable on this Mac. Add U.S. in System Settings → "
                       "Keyboard → Text Input, then try again.");
}

std::optional<GameKeyboardLayout::Lease> GameKeyboardLayout::beginUSPhysical() {
    // The host is not asked again: the current source is now normally the U.S. one, and saving it
    // would lose the user's own.
    if (!leases_.empty()) {
        Lease lease{newUUIDString()};
        leases_.insert(lease);
        return lease;
    }
    auto current = host_.currentInputSourceID();
    if (current == std::optional<std::string>(usLayoutID)) return std::nullopt;

    std::optional<HostServices::InputSource> us;
    for (auto& source : host_.keyboardInputSources()) {
        if (source.id == usLayoutID) {
            us = source;
            break;
        }
    }
    if (!us) throw LayoutError::usLayoutUnavailable();
    bool enabledNow = false;
    if (!us->enabled) {
        if (int32_t status = host_.enableInputSource(us->id); status != 0) throw LayoutError::enableFailed(status);
        enabledNow = true;
    }
    if (int32_t status = host_.selectInputSource(us->id); status != 0) {
        // Takes back the enabling done a moment ago, so a failed select leaves the list of layouts
        // as it was.
        if (enabledNow) host_.disableInputSource(us->id);
        throw LayoutError::selectFailed(status);
    }
    originalSource_ = current;
    usSource_ = us->id;
    enabledUSForSession_ = enabledNow;
    Lease lease{newUUIDString()};
    leases_.insert(lease);
    return lease;
}

void GameKeyboardLayout::end(const Lease& lease) {
    // A lease ended twice, or dropped by releaseAll(), stops here and cannot trigger a second
    // restore.
    if (leases_.erase(lease) == 0) return;
    if (leases_.empty()) restoreOriginalSource();
}

void GameKeyboardLayout::restoreOriginalSource() {
    if (originalSource_ && usSource_) {
        if (host_.currentInputSourceID() == std::optional<std::string>(usLayoutID)) {
            host_.selectInputSource(*originalSource_);
        }
        // The current source is read again because the select above may have failed; a layout
        // still in use is not disabled.
        if (enabledUSForSession_ && host_.currentInputSourceID() != std::optional<std::string>(usLayoutID)) {
            host_.disableInputSource(*usSource_);
        }
    }
    originalSource_.reset();
    usSource_.reset();
    enabledUSForSession_ = false;
}

void GameKeyboardLayout::releaseAll() {
    if (leases_.empty()) return;
    // Cleared first, so a late end() finds no lease.
    leases_.clear();
    restoreOriginalSource();
}

}  // namespace kw::app

#include "Platform/ConfinedChild.hpp"

#include <cerrno>

namespace kw::platform {

// macOS has none of the namespaces this is made of; its own sandbox would need a profile of its
// own, written and tried there. Until then the caller runs the program unconfined.
ConfinedStart startConfined(const ConfinedChildSpec&) { return {ConfinedStart::Outcome::refused, 0, ENOSYS}; }

} // namespace kw::platform

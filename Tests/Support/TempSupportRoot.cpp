/*
 * Redirects the support root to a fresh folder, and restores the saved override before that folder
 * is removed.
 */
#include "Support/TempSupportRoot.hpp"

#include "Foundation/KWPaths.hpp"

namespace kw::test {

TempSupportRoot::TempSupportRoot(const std::string& prefix)
    : dir_(prefix), previous_(KWPaths::rootOverride()) {
    KWPaths::setRootOverride(dir_.path());
}

TempSupportRoot::~TempSupportRoot() { KWPaths::setRootOverride(previous_); }

} // namespace kw::test

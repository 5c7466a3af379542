#pragma once

#include "GraphicsComponents/GraphicsComponentID.hpp"

#include <functional>
#include <string>

namespace kw::test {

// Installs a component in the current support root as installation leaves it: every file the
// pinned manifest requires (small made-up bytes) and a receipt listing them, so the real store
// reports it installed.
void installGraphicsComponent(GraphicsComponentID id, const std::string& installedAt = "2026-01-05T10:20:30Z");

// The description of what `call` throws, or "(no error)".
std::string errorText(const std::function<void()>& call);

} // namespace kw::test

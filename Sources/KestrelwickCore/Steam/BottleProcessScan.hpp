#pragma once

#include "Values/Bottle.hpp"

#include <functional>
#include <string_view>

namespace kw {

class ProcessFacts;

// Whether a process of one bottle runs whose program name passes `matches`: the process's
// environment names the bottle's WINEPREFIX, or its current folder or image lies inside the
// prefix. Processes of other bottles never count. False when the process table cannot be read.
// Blocks for one scan; any thread.
bool hasBottleProcess(const Bottle& bottle, ProcessFacts& facts, const std::function<bool(std::string_view name)>& matches);

} // namespace kw

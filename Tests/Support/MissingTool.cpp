/*
 * Only the exact value "true" counts; unset, "1" or "TRUE" give false.
 */
#include "Support/MissingTool.hpp"

#include <cstdlib>
#include <cstring>

namespace kw::test {

bool missingToolFails() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

} // namespace kw::test

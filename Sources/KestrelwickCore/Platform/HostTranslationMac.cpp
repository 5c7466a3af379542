#include "Platform/HostTranslation.hpp"

namespace kw::platform {

// Rosetta 2 answers by running an x86-64 program through arch.
bool x86_64CodeRuns() { return translationProbeSucceeds("/usr/bin/arch"); }

bool processorIsSupported(bool isAppleSilicon, bool) { return isAppleSilicon; }

} // namespace kw::platform

#include "Platform/HostTranslation.hpp"

namespace kw::platform {

// Rosetta 2 answers by running an x86-64 program through arch.
bool x86_64CodeRuns() { return translationProbeSucceeds("/usr/bin/arch"); }

bool processorIsSupported(bool isAppleSilicon, bool) { return isAppleSilicon; }

const SystemCheckNames& systemCheckNames() {
    static const SystemCheckNames names{"macOS", "Apple Silicon", "Rosetta 2", "Installed", "Not installed"};
    return names;
}

} // namespace kw::platform

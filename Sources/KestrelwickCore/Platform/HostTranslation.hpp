#pragma once

#include <filesystem>

namespace kw::platform {

// Whether x86-64 Windows code can run on this host now. On an Apple-silicon Mac that needs
// Rosetta 2 (asked by running an x86-64 program through `arch`); on an x86-64 host it runs
// natively and the answer is yes without a probe. Blocking for at most a few seconds.
bool x86_64CodeRuns();

// Whether this host's processor can run the games: on a Mac, an Apple-silicon one; on Linux, one
// that runs x86-64 Windows code (`x86_64CodeRuns`, passed in because it blocks) or an Apple-silicon
// one. Pure.
bool processorIsSupported(bool isAppleSilicon, bool x86_64CodeRunsNow);

// How the system check names what it measured on this platform: the system and its version, the
// processor, and whether x86-64 code needs translation. On a Mac: macOS, Apple silicon and
// Rosetta 2; elsewhere the host's own names, translation not being needed where x86-64 code runs
// natively.
struct SystemCheckNames {
    const char* systemLabel;
    const char* processorLabel;
    const char* translationLabel;
    const char* translationPresent; // x86-64 code runs
    const char* translationMissing; // it does not
};
const SystemCheckNames& systemCheckNames();

// The translation probe: `<archTool> -x86_64 /usr/bin/true` exits 0. A probe that cannot start
// or does not finish within five seconds answers false.
bool translationProbeSucceeds(const std::filesystem::path& archTool);

} // namespace kw::platform

#pragma once

#include "Launchers/LauncherKind.hpp"
#include "Support/CodeSigningRoot.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kw::test {

// The stand-in official installers of the launcher vendors (Tests/Windows/Fixtures/
// launcher_standin.cpp): the fixture program padded past 262,144 bytes with a marker that tells it
// its kind and exit code, Epic's inside a real Windows Installer package built with wixl, signed
// under CodeSigningRoot with the kind's signer organisation.
namespace LauncherStandin {

// True when the fixture program and wixl are there; Wine tests skip otherwise.
bool available();

struct Options {
    int exitCode = 0;
    bool wait = false;                       // sleep until killed instead of exiting
    std::optional<std::string> organization{}; // the signer; none: the kind's signer row
    bool sign = true;
    const CodeSigningRoot* root = nullptr;     // the root signing; none: CodeSigningRoot::shared()
    bool thirtyTwoBit = false;               // the 32-bit build (windows-fixtures/x86), as most vendors ship
    bool clientWindow = false;               // its client copies show the vendor's window until closed
};

// The installer's bytes, for the kind's official file name (.msi for epic, .exe otherwise).
std::string installer(LauncherKind kind, const Options& options = {});

// The path (and query) of the kind's official address, where the local server serves it.
std::string officialPath(LauncherKind kind);

} // namespace LauncherStandin
} // namespace kw::test

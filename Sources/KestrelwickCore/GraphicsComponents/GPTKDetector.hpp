#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw {

// Finds the user's Game Porting Toolkit: the copy imported into the support folder, or an
// installation the user made (the toolkit application, Homebrew, MacPorts, another Wine
// front-end's library). Read-only and stateless; blocking file-system reads on any thread.
// Nothing throws: every failure reads as "not found" or as an absent version.
class GPTKDetector {
public:
    struct Installation {
        std::filesystem::path externalDir;                  // holds D3DMetal.framework and libd3dshared.dylib
        std::optional<std::filesystem::path> windowsDLLDir; // the Windows-side graphics modules, when present
        std::optional<std::string> version;                 // the D3DMetal version, when readable
        std::string source;                                 // where it was found, shown to the user
        std::optional<std::filesystem::path> wineBinary;    // the toolkit's own wine; never for the import

        bool operator==(const Installation&) const = default;
    };

    using Root = std::pair<std::filesystem::path, std::string>; // root folder, source label

    static constexpr const char* importedSource = "Imported (your Apple GPTK)";

    // The imported copy when there is one, else the first system installation.
    static std::optional<Installation> detect();
    // The first system installation, only when it has a wine executable; never the import.
    static std::optional<Installation> detectEngineCapable();
    static std::optional<Installation> importedInstallation();
    // The first root (in candidateWineRoots order) holding both D3DMetal files.
    static std::optional<Installation> detectSystemInstall();
    // The five search roots of system installations, in order.
    static std::vector<Root> candidateWineRoots();
    // root/bin/wine64, else root/bin/wine, whichever is first an executable file.
    static std::optional<std::filesystem::path> findWineBinary(const std::filesystem::path& wineRoot);
    // The framework's Resources/Info.plist "CFBundleShortVersionString" (XML or binary plist).
    static std::optional<std::string> frameworkVersion(const std::filesystem::path& framework);

    // Replaces the search roots (none: the fixed ones again). For tests, which cannot write to
    // the system folders; call it while no detection runs.
    static void replaceCandidateWineRoots(std::optional<std::vector<Root>> roots);
};

} // namespace kw

/*
 * Gates the use of the imported Apple graphics toolkit. The list form of validate checks the
 * toolkit first and the executables' architectures after it, throwing at the first problem; the
 * single-path form wraps its argument in a list. architectureRefusal reports a mismatch as text,
 * which validate turns into an exception, while checkedExecutable separately resolves a chosen
 * path inside a bottle.
 */
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

namespace kw::D3DMetalExecutableCompatibility {

namespace fs = std::filesystem;

void validate(const std::vector<fs::path>& executables) {
    using RouteError = UserD3DMetalRoute::RouteError;
    if (executables.empty()) throw RouteError::invalidExecutable("<missing>");

    // Verifies the basenames and the imported toolkit's files; the route itself is not needed.
    std::vector<std::string> names;
    names.reserve(executables.size());
    for (const auto& executable : executables) names.push_back(executable.filename().string());
    (void)UserD3DMetalRoute::resolve(names);

    const auto current = GPTKImporter::currentImport();
    if (!current) throw RouteError::notImported();

    for (const auto module : requiredModules) {
        const fs::path file = fs::path(current->libDir) / "wine" / "x86_64-windows" / module;
        // The machine field is what counts for a module, so this asks architecture and not
        // processArchitecture, which would report an IL-only x86 image as x86_64.
        if (WindowsExecutableHeader::architecture(file) != WindowsExecutableArchitecture::x86_64)
            throw RouteError::invalidImport(std::string(module) +
                                            " does not contain the 64-bit Windows graphics module required by this route");
    }

    for (const auto& executable : executables)
        if (auto refusal = architectureRefusal(executable)) throw LauncherWorkspaceError::message(*refusal);
}

std::optional<std::string> architectureRefusal(const fs::path& executable) {
    const auto architecture = WindowsExecutableHeader::processArchitecture(executable);
    if (architecture == WindowsExecutableArchitecture::x86_64) return std::nullopt;
    // For a 32-bit program the computer's own refusal comes first; when there is none, control
    // falls through to the sentence about the toolkit.
    if (architecture == WindowsExecutableArchitecture::x86)
        if (auto refusal = WineThirtyTwoBit::computerRefusal(executable.filename().string())) return refusal;
    const std::string kind = architecture == WindowsExecutableArchitecture::x86 ? "32-bit" : "Windows ARM64";
    return executable.filename().string() + " is " + kind +
           ". Your imported Apple GPTK provides only 64-bit x86 graphics. Choose another renderer; the saved choice "
           "has not been changed.";
}

void validate(const fs::path& executable) { validate(std::vector<fs::path>{executable}); }

fs::path checkedExecutable(const std::string& path, const Bottle& bottle) {
    auto refuse = [] {
        return LauncherWorkspaceError::message(
            "Choose the executable inside this Windows environment before selecting Apple graphics.");
    };
    using Rule = relativepath::Rule;
    // Empty and dot pieces are not refused here, so keeping a ".." inside drive_c is left to
    // LauncherWorkspace::checked.
    if (!relativepath::isSafe(path, {.controls = Rule::Controls::allowed, .emptyPiecesRefused = false, .dotPiecesRefused = false}))
        throw refuse();
    if (!asciiHasSuffixIgnoringCase(path, ".exe")) throw refuse();

    const fs::path root = bottle.prefix / "drive_c";
    // An absolute path on the right of / would replace root, so the check for a relative path has
    // to come before this join.
    return LauncherWorkspace::checked(root / path, root);
}

} // namespace kw::D3DMetalExecutableCompatibility

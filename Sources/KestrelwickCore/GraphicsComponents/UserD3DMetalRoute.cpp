/*
 * Turns the current toolkit import and a list of executable names into a route: environment
 * settings, library paths and a fingerprint. resolve checks the import, its library folder, the
 * names and then each listed file, and throws at the first failure, so a partly verified route is
 * never returned. Names are normalized and file digests kept in sorted order so that equal inputs
 * give equal fingerprints. isCurrent runs the whole resolution again and compares the results.
 */
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"

#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/TextTrimming.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"

#include <algorithm>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

UserD3DMetalRoute::RouteError::RouteError(Kind kind, std::string value, const std::string& description)
    : Error(description), kind_(kind), value_(std::move(value)) {}

UserD3DMetalRoute::RouteError UserD3DMetalRoute::RouteError::invalidImport(std::string detail) {
    // The sentence is built before `detail` is moved. Braced arguments are evaluated left to
    // right, so composing it inside the return would read a string already moved from.
    const std::string description = "The imported Apple D3DMetal files failed verification: " + detail;
    return {Kind::invalidImport, std::move(detail), description};
}

UserD3DMetalRoute::RouteError UserD3DMetalRoute::RouteError::invalidExecutable(std::string name) {
    const std::string description = "D3DMetal needs an exact executable basename; '" + name + "' is not safe.";
    return {Kind::invalidExecutable, std::move(name), description};
}

UserD3DMetalRoute::RouteError UserD3DMetalRoute::RouteError::notImported() {
    return {Kind::notImported, {},
            "Apple D3DMetal is not imported. Import your own Game Porting Toolkit DMG in Halvorn settings first."};
}

const std::vector<std::string>& UserD3DMetalRoute::verifiedFiles() {
    // Paths are relative to the import's library folder. resolve requires every one of them and
    // puts each digest into the fingerprint, so editing this list changes the fingerprint of every
    // route.
    static const std::vector<std::string> files{
        "wine/x86_64-windows/d3d10.dll", "wine/x86_64-windows/d3d11.dll", "wine/x86_64-windows/d3d12.dll",
        "wine/x86_64-windows/dxgi.dll",  "wine/x86_64-unix/d3d10.so",     "wine/x86_64-unix/d3d11.so",
        "wine/x86_64-unix/d3d12.so",     "wine/x86_64-unix/dxgi.so",      "external/libd3dshared.dylib",
        "external/D3DMetal.framework/D3DMetal",
    };
    return files;
}

namespace {

// Collation rank of the characters a routed name may hold, in the order a locale-aware,
// case-insensitive comparison puts them: white space, then "_", "-", ".", then digits, then
// letters with case folded. Plain byte order would sort "_" after the capital letters.
int collationRank(char c) {
    if (c == ' ') return 0;
    if (c == '_') return 1;
    if (c == '-') return 2;
    if (c == '.') return 3;
    // Digits take ranks 4 to 13 and letters 14 to 39, so "9" gives 13 and both "a" and "A" give
    // 14. The letter formula has meaning only for the characters normalizedExecutables lets
    // through.
    if (isAsciiDigit(c)) return 4 + (c - '0');
    return 14 + (asciiLowercased(c) - 'a');
}

bool collatesBefore(const std::string& a, const std::string& b) {
    // The first differing rank decides, so "a b.exe" comes before "a.exe": the space ranks 0 and
    // the dot 3.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return collationRank(x) < collationRank(y); });
}

// Trims and checks each name, then drops repeats without regard to case, keeping the first
// spelling: " Game.exe" and "game.EXE" leave just "Game.exe". One bad name fails the whole list.
std::vector<std::string> normalizedExecutables(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    std::vector<std::string> keptLower;
    for (const auto& name : names) {
        const std::string trimmed = trimmingWhitespaceAndNewlines(name);
        const bool plain = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
            // Leaving out slashes limits a name to a bare file name. Leaving out commas and line
            // breaks keeps the comma-joined list and the fingerprint's lines unambiguous.
            return isAsciiAlphanumeric(c) || c == ' ' || c == '-' || c == '.' || c == '_';
        });
        const std::string lower = asciiLowercased(trimmed);
        // The length test comes first because size() - 4 would wrap around for a shorter name.
        const bool exe = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0;
        if (!plain || trimmed.empty() || !exe || trimmed.find("..") != std::string::npos)
            throw UserD3DMetalRoute::RouteError::invalidExecutable(name);
        if (std::find(keptLower.begin(), keptLower.end(), lower) != keptLower.end()) continue;
        kept.push_back(trimmed);
        keptLower.push_back(lower);
    }
    // Sorting makes the list, and with it the fingerprint, independent of the order in which the
    // names were given.
    std::stable_sort(kept.begin(), kept.end(), collatesBefore);
    return kept;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

} // namespace

UserD3DMetalRoute UserD3DMetalRoute::resolve(const std::vector<std::string>& executables,
                                             const FileExists& fileExists) {
    const auto current = GPTKImporter::currentImport();
    if (!current) throw RouteError::notImported();

    const auto resolvedLib = resolvedBeneath(current->libDir, KWPaths::gptk(), Beneath::orAtRoot);
    if (!resolvedLib)
        throw RouteError::invalidImport("the recorded library directory is outside Halvorn's GPTK import folder");

    const fs::path lib = *resolvedLib;
    const auto names = normalizedExecutables(executables);
    // Reached only for an empty input list, since a bad name has already thrown. It comes before
    // the loop so that no file is hashed in vain.
    if (names.empty()) throw RouteError::invalidExecutable("<missing>");

    // An ordered map, so the fingerprint lists files by path whatever their order in
    // verifiedFiles().
    std::map<std::string, std::string> hashes;
    for (const auto& relative : verifiedFiles()) {
        auto refuse = [&] {
            return RouteError::invalidImport(relative + " is missing, empty, or escapes the imported toolkit");
        };
        // The bound here is the library folder itself, narrower than the import folder used above.
        // The resolved path, not the joined one, is what gets measured and hashed.
        const auto resolvedFile = resolvedBeneath(lib / relative, lib, Beneath::orAtRoot);
        if (!resolvedFile) throw refuse();
        const fs::path file = *resolvedFile;
        std::error_code error;
        // A supplied fileExists replaces the existence test alone; size and digest are still read
        // from disk.
        const bool exists = fileExists ? fileExists(file) : fs::exists(file, error);
        if (!exists) throw refuse();
        const auto size = fs::file_size(file, error);
        // On failure file_size returns the largest value, not zero, so the error code has to be
        // tested as well.
        if (error || size == 0) throw refuse();
        try {
            hashes[relative] = sha256::hexOfFile(file);
        } catch (const std::exception&) {
            throw refuse();
        }
    }

    UserD3DMetalRoute route;
    route.version = current->version;
    route.executables = names;
    route.trustedEnvironment = {
        {"HALVORN_D3DMETAL_DLL_PATH", (lib / "wine").string()},
        {"HALVORN_D3DMETAL_EXES", joined(names, ",")},
        {"CX_APPLEGPTK_LIBD3DSHARED_PATH", (lib / "external" / "libd3dshared.dylib").string()},
        {"D3DMETAL_FRAMEWORK_PATH", (lib / "external" / "D3DMetal.framework" / "D3DMetal").string()},
        {"ROSETTA_ADVERTISE_AVX", "1"},
    };
    route.trustedLibraryPaths = {lib / "external"};

    // The text, order and separators of these lines are all part of the fingerprint. Changing any
    // of them makes routes resolved earlier compare as not current.
    std::vector<std::string> lines{"schema=1", "version=" + current->version, "lib=" + lib.string(),
                                   "executables=" + joined(names, ",")};
    for (const auto& [relative, digest] : hashes) lines.push_back("file=" + relative + ":" + digest);
    route.fingerprint = sha256::hex(joined(lines, "\n"));
    route.importedLib = lib;
    route.fileHashes = std::move(hashes);
    return route;
}

// Hashes every listed file again, so it costs as much as resolve. The stored names are already
// normalized and pass through unchanged. An import that is gone or fails a check makes resolve
// throw, which counts as not current. The version needs no comparison of its own, being part of
// the fingerprint.
bool UserD3DMetalRoute::isCurrent() const {
    try {
        const auto again = resolve(executables);
        return again.fingerprint == fingerprint && again.importedLib == importedLib && again.fileHashes == fileHashes;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kw

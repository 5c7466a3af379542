#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"

#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"

#include <algorithm>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

UserD3DMetalRoute::RouteError::RouteError(Kind kind, std::string value, const std::string& description)
    : Error(description), kind_(kind), value_(std::move(value)) {}

UserD3DMetalRoute::RouteError UserD3DMetalRoute::RouteError::invalidImport(std::string detail) {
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
    static const std::vector<std::string> files{
        "wine/x86_64-windows/d3d10.dll", "wine/x86_64-windows/d3d11.dll", "wine/x86_64-windows/d3d12.dll",
        "wine/x86_64-windows/dxgi.dll",  "wine/x86_64-unix/d3d10.so",     "wine/x86_64-unix/d3d11.so",
        "wine/x86_64-unix/d3d12.so",     "wine/x86_64-unix/dxgi.so",      "external/libd3dshared.dylib",
        "external/D3DMetal.framework/D3DMetal",
    };
    return files;
}

namespace {

// Every link along the path resolved, then standardised; empty when the path is relative or
// cannot be resolved, which the checks below refuse.
fs::path resolvedOrEmpty(const fs::path& path) {
    try {
        return resolved(path);
    } catch (const FileError&) {
        return {};
    }
}

bool isInside(const fs::path& url, const fs::path& root) {
    const std::string path = url.string();
    std::string base = root.string();
    if (path.empty() || base.empty()) return false;
    if (path == base) return true;
    if (base.back() != '/') base += '/';
    return path.compare(0, base.size(), base) == 0;
}

// White space and line breaks (Unicode Zs, tab, the line separators) as a UTF-8 sequence of
// `length` bytes at `at`; 0 when the text there is something else.
size_t spaceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0)) return 2;
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80) return 3; // U+1680
    if (c == 0xE2 && byte(at + 1) == 0x80) {
        const unsigned d = byte(at + 2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3; // U+2000-200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F) return 3; // U+205F
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3; // U+3000
    return 0;
}

std::string trimmedSpace(const std::string& text) {
    size_t begin = 0;
    while (size_t n = spaceLength(text, begin)) begin += n;
    size_t end = text.size();
    while (end > begin) {
        // Try the one-, two- and three-byte forms that could end here.
        size_t n = 0;
        for (size_t len = 1; len <= 3 && len <= end - begin && !n; ++len)
            if (spaceLength(text, end - len) == len) n = len;
        if (!n) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

// Collation rank of the characters a routed name may hold, in the order a locale-aware,
// case-insensitive comparison puts them: white space, then "_", "-", ".", then digits, then
// letters with case folded. Plain byte order would sort "_" after the capital letters.
int collationRank(char c) {
    if (c == ' ') return 0;
    if (c == '_') return 1;
    if (c == '-') return 2;
    if (c == '.') return 3;
    if (c >= '0' && c <= '9') return 4 + (c - '0');
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return 14 + (c - 'a');
}

bool collatesBefore(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return collationRank(x) < collationRank(y); });
}

std::vector<std::string> normalizedExecutables(const std::vector<std::string>& names) {
    std::vector<std::string> kept;
    std::vector<std::string> keptLower;
    for (const auto& name : names) {
        const std::string trimmed = trimmedSpace(name);
        const bool plain = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                   c == '-' || c == '.' || c == '_';
        });
        const std::string lower = asciiLowercased(trimmed);
        const bool exe = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0;
        if (!plain || trimmed.empty() || !exe || trimmed.find("..") != std::string::npos)
            throw UserD3DMetalRoute::RouteError::invalidExecutable(name);
        if (std::find(keptLower.begin(), keptLower.end(), lower) != keptLower.end()) continue;
        kept.push_back(trimmed);
        keptLower.push_back(lower);
    }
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

    const fs::path importRoot = resolvedOrEmpty(KWPaths::gptk());
    const fs::path lib = resolvedOrEmpty(fs::path(current->libDir));
    if (importRoot.empty() || lib.empty() || !isInside(lib, importRoot))
        throw RouteError::invalidImport("the recorded library directory is outside Halvorn's GPTK import folder");

    const auto names = normalizedExecutables(executables);
    if (names.empty()) throw RouteError::invalidExecutable("<missing>");

    std::map<std::string, std::string> hashes;
    for (const auto& relative : verifiedFiles()) {
        auto refuse = [&] {
            return RouteError::invalidImport(relative + " is missing, empty, or escapes the imported toolkit");
        };
        const fs::path file = resolvedOrEmpty(lib / relative);
        if (file.empty() || !isInside(file, lib)) throw refuse();
        std::error_code error;
        const bool exists = fileExists ? fileExists(file) : fs::exists(file, error);
        if (!exists) throw refuse();
        const auto size = fs::file_size(file, error);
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

    std::vector<std::string> lines{"schema=1", "version=" + current->version, "lib=" + lib.string(),
                                   "executables=" + joined(names, ",")};
    for (const auto& [relative, digest] : hashes) lines.push_back("file=" + relative + ":" + digest);
    route.fingerprint = sha256::hex(joined(lines, "\n"));
    route.importedLib = lib;
    route.fileHashes = std::move(hashes);
    return route;
}

bool UserD3DMetalRoute::isCurrent() const {
    try {
        const auto again = resolve(executables);
        return again.fingerprint == fingerprint && again.importedLib == importedLib && again.fileHashes == fileHashes;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kw

#include "Foundation/GraphicsAPIFingerprint.hpp"

#include "Foundation/UnicodeText.hpp"

#include <set>

namespace kw {

namespace {

struct Row {
    std::string_view dll;
    GraphicsAPIFingerprint::API api;
    GraphicsAPIFingerprint::Confidence confidence;
};

using API = GraphicsAPIFingerprint::API;
using Confidence = GraphicsAPIFingerprint::Confidence;

// DXGI alone says little: every Direct3D 10+ program loads it, so it is only a weak hint.
constexpr std::array<Row, 8> table{{
    {"d3d8.dll", API::direct3D8, Confidence::medium},
    {"d3d9.dll", API::direct3D9, Confidence::medium},
    {"d3d10.dll", API::direct3D10, Confidence::medium},
    {"d3d11.dll", API::direct3D11, Confidence::medium},
    {"d3d12.dll", API::direct3D12, Confidence::medium},
    {"dxgi.dll", API::dxgi, Confidence::low},
    {"vulkan-1.dll", API::vulkan, Confidence::medium},
    {"opengl32.dll", API::openGL, Confidence::medium},
}};

// The last non-empty component of a Windows or POSIX path, lower-cased by the full Unicode
// mapping: the Kelvin sign (U+212A) lower-cases to an ASCII "k", so "VUL\u212AAN-1.DLL" names
// the Vulkan loader.
std::string normalized(const std::string& name) {
    std::string last;
    std::string piece;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) last = std::move(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) last = std::move(piece);
    return unicode::lowercased(last);
}

} // namespace

GraphicsAPIFingerprint::GraphicsAPIFingerprint(const std::vector<std::string>& importedDLLs) {
    std::set<std::string, std::less<>> names;
    for (const auto& name : importedDLLs) names.insert(normalized(name));
    for (const auto& row : table)
        if (names.contains(row.dll)) hints.push_back(Hint{row.api, std::string(row.dll), row.confidence});
}

GraphicsAPIFingerprintError::GraphicsAPIFingerprintError(std::string vocabulary, std::string id)
    : Error("Unknown " + vocabulary + ": " + id), id_(std::move(id)) {}

GraphicsAPIFingerprint::API parseGraphicsAPI(std::string_view id) {
    if (const auto api = tryParse<API>(id)) return *api;
    throw GraphicsAPIFingerprintError("graphics API", std::string(id));
}

GraphicsAPIFingerprint::Confidence parseGraphicsAPIConfidence(std::string_view id) {
    if (const auto confidence = tryParse<Confidence>(id)) return *confidence;
    throw GraphicsAPIFingerprintError("graphics API confidence", std::string(id));
}

} // namespace kw

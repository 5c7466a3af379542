#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Graphics-API hints derived from the DLL names a Windows image imports. An import list is
// never proof of the API a program really uses, so a fingerprint is never conclusive.
struct GraphicsAPIFingerprint {
    // Raw ids are the DLL base names: "d3d8" … "d3d12", "dxgi", "vulkan-1", "opengl32".
    enum class API { direct3D8, direct3D9, direct3D10, direct3D11, direct3D12, dxgi, vulkan, openGL };
    enum class Confidence { low, medium };

    struct Hint {
        API api;
        std::string importedDLL; // the canonical lower-case DLL name, e.g. "d3d11.dll"
        Confidence confidence;

        bool operator==(const Hint&) const = default;
    };

    static constexpr std::array<API, 8> allAPIs{API::direct3D8, API::direct3D9,  API::direct3D10, API::direct3D11,
                                                API::direct3D12, API::dxgi, API::vulkan, API::openGL};

    static constexpr std::string_view disclaimer =
        "PE imports are compatibility hints only; confirm the active graphics API at runtime.";

    // Hints in the fixed table order (d3d8 … opengl32), at most one per API, whatever the order,
    // letter case or folder of the input names. Never fails.
    explicit GraphicsAPIFingerprint(const std::vector<std::string>& importedDLLs);

    std::vector<Hint> hints;

    bool isConclusive() const { return false; }

    bool operator==(const GraphicsAPIFingerprint&) const = default;
};

KW_VOCABULARY_TRAITS(GraphicsAPIFingerprint::API, "GraphicsAPIFingerprint.API", "d3d8", "d3d9", "d3d10", "d3d11",
                     "d3d12", "dxgi", "vulkan-1", "opengl32")
KW_VOCABULARY_TRAITS(GraphicsAPIFingerprint::Confidence, "GraphicsAPIFingerprint.Confidence", "low", "medium")

// An id outside the vocabulary of GraphicsAPIFingerprint::API or ::Confidence.
class GraphicsAPIFingerprintError : public Error {
public:
    GraphicsAPIFingerprintError(std::string vocabulary, std::string id);
    const std::string& id() const { return id_; }

private:
    std::string id_;
};

// Exact, case-sensitive ids; anything else throws GraphicsAPIFingerprintError.
GraphicsAPIFingerprint::API parseGraphicsAPI(std::string_view id);
GraphicsAPIFingerprint::Confidence parseGraphicsAPIConfidence(std::string_view id);

} // namespace kw

#include "Services/GraphicsServices.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"

namespace kw::app {

std::optional<GPTKDetector::Installation> CoreGraphicsServices::detectToolkit() { return GPTKDetector::detect(); }

std::optional<GPTKImporter::GPTKImport> CoreGraphicsServices::currentImport() { return GPTKImporter::currentImport(); }

bool CoreGraphicsServices::importRouteValidates() {
    // Without an import there is no route; asked first, as most people never import one.
    if (!GPTKImporter::currentImport()) return false;
    // One fixed name stands in for a game: the route can be checked before any game is chosen.
    try {
        UserD3DMetalRoute::resolve({"HalvornGraphicsProbe.exe"});
        return true;
    } catch (...) {
        return false;
    }
}

GPTKImporter::GPTKImport CoreGraphicsServices::importDMG(const std::filesystem::path& image,
                                                         const std::string& licenseAcceptedAt,
                                                         const LineHandler& onLine) {
    return GPTKImporter::importDMG(image, licenseAcceptedAt, onLine);
}

void CoreGraphicsServices::removeImport() { GPTKImporter::removeImport(); }

GraphicsComponentStatus CoreGraphicsServices::componentStatus(GraphicsComponentID id) {
    return GraphicsComponentStore::status(id);
}

void CoreGraphicsServices::installComponent(GraphicsComponentID id, const ProgressHandler& onProgress) {
    GraphicsComponentStore::install(id, [] { return false; }, {}, onProgress);
}

}  // namespace kw::app

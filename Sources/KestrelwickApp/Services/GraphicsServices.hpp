#pragma once

#include "GraphicsComponents/GPTKDetector.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw::app {

// The Apple toolkit and the downloadable graphics components, as the application state needs
// them. Blocking, any thread; errors are the core's, thrown unchanged.
class GraphicsServices {
public:
    using LineHandler = std::function<void(const std::string&)>;
    using ProgressHandler = std::function<void(const GraphicsComponentInstallProgress&)>;

    virtual ~GraphicsServices() = default;
    virtual std::optional<GPTKDetector::Installation> detectToolkit() = 0;
    virtual std::optional<GPTKImporter::GPTKImport> currentImport() = 0;
    // A route to the imported D3DMetal validates for the probe executable.
    virtual bool importRouteValidates() = 0;
    virtual GPTKImporter::GPTKImport importDMG(const std::filesystem::path& image, const std::string& licenseAcceptedAt,
                                               const LineHandler& onLine) = 0;
    virtual void removeImport() = 0;
    virtual GraphicsComponentStatus componentStatus(GraphicsComponentID id) = 0;
    // Never cancelled, no pre-publication check.
    virtual void installComponent(GraphicsComponentID id, const ProgressHandler& onProgress) = 0;
};

class CoreGraphicsServices final : public GraphicsServices {
public:
    std::optional<GPTKDetector::Installation> detectToolkit() override;
    std::optional<GPTKImporter::GPTKImport> currentImport() override;
    bool importRouteValidates() override;
    GPTKImporter::GPTKImport importDMG(const std::filesystem::path& image, const std::string& licenseAcceptedAt,
                                       const LineHandler& onLine) override;
    void removeImport() override;
    GraphicsComponentStatus componentStatus(GraphicsComponentID id) override;
    void installComponent(GraphicsComponentID id, const ProgressHandler& onProgress) override;
};

}  // namespace kw::app

/*
 * Finds entries by id for any launcher sheet model, and ties the core model to the application's
 * launcher model and workspace services.
 */
#include "Settings/LauncherSheetModel.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw::app {

// Returns a copy of the first match, so the result stays valid when the library's entries change
// later.
std::optional<LauncherEntry> LauncherSheetModel::entry(const std::string& id) const {
    for (const LauncherEntry& candidate : library().entries) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

CoreLauncherSheetModel::CoreLauncherSheetModel(LauncherModel& model, std::shared_ptr<LauncherServices> services,
                                               QObject* parent)
    : LauncherSheetModel(parent), model_(model), services_(std::move(services)) {
    // Chains signal to signal, so listeners need only this object.
    connect(&model_, &LauncherModel::changed, this, &LauncherSheetModel::changed);
}

std::filesystem::path CoreLauncherSheetModel::driveC(const LauncherEntry& entry) { return services_->driveC(entry); }

std::filesystem::path CoreLauncherSheetModel::executableURL(const std::string& relative, const LauncherEntry& entry) {
    return services_->workspace().executableURL(relative, entry);
}

}  // namespace kw::app

#include "LauncherDiagnostics/PublisherClientRules.hpp"

#include "Publishers/BattleNetCompatibility.hpp"
#include "Publishers/EpicGamesLauncher.hpp"

namespace kw {

namespace {

class StandardPublisherClientRules final : public PublisherClientRules {
public:
    std::vector<std::string> epicClientArguments() const override {
        return EpicGamesLauncher::argumentsForLaunch(false, EpicCEFRenderingMode::software,
                                                     EpicCEFGPUProcessMode::outOfProcess);
    }
    std::vector<std::string> clientArguments(LauncherKind kind, const std::filesystem::path& executable,
                                             const std::vector<std::string>& arguments) const override {
        return BattleNetCompatibility::clientArguments(kind, executable, arguments);
    }
    std::map<std::string, std::string> clientEnvironment(LauncherKind kind,
                                                         const std::filesystem::path& executable) const override {
        return BattleNetCompatibility::clientEnvironment(kind, executable);
    }
};

} // namespace

std::shared_ptr<const PublisherClientRules> standardPublisherClientRules() {
    static const auto rules = std::make_shared<const StandardPublisherClientRules>();
    return rules;
}

} // namespace kw

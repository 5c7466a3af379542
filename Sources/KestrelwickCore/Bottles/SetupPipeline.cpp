/*
 * Supplies the step titles, the step list, the step-failure error and the Rosetta check for the
 * one-time setup. Titles are found by the step's numeric value, while the list of steps comes from
 * the vocabulary traits.
 */
#include "Bottles/SetupPipeline.hpp"

#include "Platform/HostTranslation.hpp"

#include "Foundation/ShellRunner.hpp"

#include <iterator>

namespace kw {

namespace {
// Titles in step order, as the setup screen shows them.
constexpr const char* setupStepTitles[] = {
    "Checking Rosetta 2",
    "Installing HalvornRuntime-2.0",
    "Creating the Windows environment",
    "Installing Steam",
    "Installing game prerequisites",
    "Configuring graphics",
    "Ready",
};
// Stops the build when a step is added without a title. It compares counts only, so the order must
// be kept by hand.
static_assert(std::size(setupStepTitles) == std::size(VocabularyTraits<SetupStep>::ids));
} // namespace

// The enum value is the array index: steam is 3, which selects "Installing Steam".
std::string title(SetupStep step) { return setupStepTitles[static_cast<std::size_t>(step)]; }

const std::vector<SetupStep>& allSetupSteps() { return allCases<SetupStep>(); }

SetupError::SetupError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

SetupError SetupError::stepFailed(SetupStep step, const std::string& detail) {
    SetupError error(Kind::stepFailed, "Setup step '" + title(step) + "' failed: " + detail);
    error.step_ = step;
    error.detail_ = detail;
    return error;
}

bool SetupPipeline::rosettaAvailable() { return platform::x86_64CodeRuns(); }

} // namespace kw

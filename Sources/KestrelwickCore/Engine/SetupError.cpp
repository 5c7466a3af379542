/*
 * Supplies the step titles and builds setup errors whose sentence is complete at construction.
 * Factories hand the finished text to the private constructor and then fill in the fields that
 * callers read back. Titles are found by enum value, so the title table and SetupStep must keep
 * the same order.
 */
#include "Engine/SetupError.hpp"

#include "Foundation/Brand.hpp"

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
// Stops the build when a step is added without a title. It compares counts only, so two titles in
// the wrong order would pass.
static_assert(std::size(setupStepTitles) == std::size(VocabularyTraits<SetupStep>::ids));
} // namespace

std::string title(SetupStep step) { return setupStepTitles[static_cast<std::size_t>(step)]; }

const std::vector<SetupStep>& allSetupSteps() { return allCases<SetupStep>(); }

// Searches the list instead of casting the enum, so the result follows allSetupSteps() itself.
int64_t stepIndex(SetupStep step) {
    const auto& steps = allSetupSteps();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == step) return static_cast<int64_t>(i);
    // A value outside the list gets 0, the same index as rosetta.
    return 0;
}

SetupError::SetupError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

SetupError SetupError::lowDiskSpace(int64_t freeGB, int64_t neededGB) {
    SetupError error(Kind::lowDiskSpace, "Not enough free disk space: " + std::to_string(freeGB) + " GB free, about " +
                                             std::to_string(neededGB) + " GB needed " +
                                             "for the engine, Steam and its first self-update. Free up space and retry \u2014 " +
                                             "setup will pick up where it left off.");
    // The sentence already holds both numbers; these copies let callers read them without parsing
    // it.
    error.freeGB_ = freeGB;
    error.neededGB_ = neededGB;
    return error;
}

// With SetupStep::steam and "timed out" the text reads: Setup step 'Installing Steam' failed:
// timed out.
SetupError SetupError::stepFailed(SetupStep step, const std::string& detail) {
    SetupError error(Kind::stepFailed, "Setup step '" + title(step) + "' failed: " + detail);
    error.step_ = step;
    error.detail_ = detail;
    return error;
}

// Built on stepFailed, so kind() is stepFailed here too and detail() holds both texts joined by a
// space. Only retryCanHelp() tells the two apart.
SetupError SetupError::stepRefused(SetupStep step, const std::string& detail, const std::string& whatToDo) {
    SetupError error = stepFailed(step, detail + " " + whatToDo);
    error.retryCanHelp_ = false;
    return error;
}

SetupError SetupError::rosettaMissing() {
    return SetupError(Kind::rosettaMissing, std::string("Rosetta 2 is not installed. ") + Brand::appName +
                                                "'s game engine is x86_64 and needs it. " +
                                                "Install it with: softwareupdate --install-rosetta --agree-to-license");
}

// The folder goes into the sentence as given and is not kept in a field; step() stays empty.
SetupError SetupError::engineMissingResource(const std::string& runtimeFolder) {
    return SetupError(Kind::engineMissingResource, std::string("The HalvornRuntime-2.0 engine archive (") +
                                                       "HalvornRuntime-2.0.tar.xz" + ") was not found " +
                                                       "in the app bundle or " + runtimeFolder + ". Reinstall " +
                                                       Brand::appName + ".");
}

} // namespace kw

/*
 * Holds the setup steps' ids and titles in one table and builds the setup errors whose text is
 * shown to the user. Conversions between a step and its id, title or position are all looked up in
 * that table, so they agree with one another. The error factories compose the full sentence first
 * and then store the values that callers may want separately.
 */
#include "Bottles/SetupError.hpp"

#include "Foundation/Brand.hpp"

#include <stdexcept>

namespace kw {

namespace {
struct SetupStepRow {
    SetupStep step;
    const char* id;
    const char* title;
};
// The row order is the step order: allSetupSteps copies it and stepIndex counts along it. Moving a
// row therefore changes the indexes of the steps around it.
constexpr SetupStepRow setupStepRows[] = {
    {SetupStep::rosetta, "rosetta", "Checking Rosetta 2"},
    {SetupStep::engine, "engine", "Installing HalvornRuntime-2.0"},
    {SetupStep::bottle, "bottle", "Creating the Windows environment"},
    {SetupStep::steam, "steam", "Installing Steam"},
    {SetupStep::prereqs, "prereqs", "Installing game prerequisites"},
    {SetupStep::graphics, "graphics", "Configuring graphics"},
    {SetupStep::done, "done", "Ready"},
};

// A step without a row throws, so a new enumerator needs a row here before toString, title or
// stepFailed can be used with it.
const SetupStepRow& rowOf(SetupStep step) {
    for (const auto& row : setupStepRows)
        if (row.step == step) return row;
    throw std::invalid_argument("unknown setup step");
}
} // namespace

std::string toString(SetupStep step) { return rowOf(step).id; }

// The match is exact and case-sensitive: "steam" is accepted, "Steam" throws.
SetupStep parseSetupStep(std::string_view rawValue) {
    for (const auto& row : setupStepRows)
        if (rawValue == row.id) return row.step;
    throw std::invalid_argument("Unknown setup step '" + std::string(rawValue) + "'");
}

std::string title(SetupStep step) { return rowOf(step).title; }

const std::vector<SetupStep>& allSetupSteps() {
    // Built once, on the first call, and then kept for the life of the process, so the returned
    // reference stays valid.
    static const std::vector<SetupStep> steps = [] {
        std::vector<SetupStep> out;
        for (const auto& row : setupStepRows) out.push_back(row.step);
        return out;
    }();
    return steps;
}

// Counts from zero in table order: rosetta gives 0, steam gives 3 and done gives 6.
int64_t stepIndex(SetupStep step) {
    const auto& steps = allSetupSteps();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i] == step) return static_cast<int64_t>(i);
    return 0;
}

SetupError::SetupError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

// The two figures go into the sentence as given, in whole GB, and are also kept as numbers.
SetupError SetupError::lowDiskSpace(int64_t freeGB, int64_t neededGB) {
    SetupError error(Kind::lowDiskSpace, "Not enough free disk space: " + std::to_string(freeGB) + " GB free, about " +
                                             std::to_string(neededGB) + " GB needed " +
                                             "for the engine, Steam and its first self-update. Free up space and retry \u2014 " +
                                             "setup will pick up where it left off.");
    error.freeGB_ = freeGB;
    error.neededGB_ = neededGB;
    return error;
}

SetupError SetupError::stepFailed(SetupStep step, const std::string& detail) {
    SetupError error(Kind::stepFailed, "Setup step '" + title(step) + "' failed: " + detail);
    error.step_ = step;
    error.detail_ = detail;
    return error;
}

SetupError SetupError::rosettaMissing() {
    return SetupError(Kind::rosettaMissing, std::string("Rosetta 2 is not installed. ") + Brand::appName +
                                                "'s game engine is x86_64 and needs it. " +
                                                "Install it with: softwareupdate --install-rosetta --agree-to-license");
}

// The folder appears only in the sentence; it is not stored in a field of its own.
SetupError SetupError::engineMissingResource(const std::string& runtimeFolder) {
    return SetupError(Kind::engineMissingResource, std::string("The HalvornRuntime-2.0 engine archive (") +
                                                       "HalvornRuntime-2.0.tar.xz" + ") was not found " +
                                                       "in the app bundle or " + runtimeFolder + ". Reinstall " +
                                                       Brand::appName + ".");
}

} // namespace kw

#include "Bottles/SetupPipeline.hpp"

#include "Platform/HostTranslation.hpp"

#include "Foundation/ShellRunner.hpp"

#include <stdexcept>

namespace kw {

namespace {
struct SetupStepRow {
    SetupStep step;
    const char* id;
    const char* title;
};
constexpr SetupStepRow setupStepRows[] = {
    {SetupStep::rosetta, "rosetta", "Checking Rosetta 2"},
    {SetupStep::engine, "engine", "Installing HalvornRuntime-2.0"},
    {SetupStep::bottle, "bottle", "Creating the Windows environment"},
    {SetupStep::steam, "steam", "Installing Steam"},
    {SetupStep::prereqs, "prereqs", "Installing game prerequisites"},
    {SetupStep::graphics, "graphics", "Configuring graphics"},
    {SetupStep::done, "done", "Ready"},
};

const SetupStepRow& rowOf(SetupStep step) {
    for (const auto& row : setupStepRows)
        if (row.step == step) return row;
    throw std::invalid_argument("unknown setup step");
}
} // namespace

std::string toString(SetupStep step) { return rowOf(step).id; }

SetupStep parseSetupStep(std::string_view rawValue) {
    for (const auto& row : setupStepRows)
        if (rawValue == row.id) return row.step;
    throw std::invalid_argument("Unknown setup step '" + std::string(rawValue) + "'");
}

std::string title(SetupStep step) { return rowOf(step).title; }

const std::vector<SetupStep>& allSetupSteps() {
    static const std::vector<SetupStep> steps = [] {
        std::vector<SetupStep> out;
        for (const auto& row : setupStepRows) out.push_back(row.step);
        return out;
    }();
    return steps;
}

SetupError::SetupError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

SetupError SetupError::stepFailed(SetupStep step, const std::string& detail) {
    SetupError error(Kind::stepFailed, "Setup step '" + title(step) + "' failed: " + detail);
    error.step_ = step;
    error.detail_ = detail;
    return error;
}

bool SetupPipeline::rosettaAvailable() { return platform::x86_64CodeRuns(); }

} // namespace kw

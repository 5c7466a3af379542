#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The steps of the one-time setup, in the order they run; the string id is the case name.
enum class SetupStep { rosetta, engine, bottle, steam, prereqs, graphics, done };

KW_VOCABULARY_TRAITS(SetupStep, "SetupStep", "rosetta", "engine", "bottle", "steam", "prereqs", "graphics", "done")

// Throws DecodingError for any other text (ids are case-sensitive).
inline SetupStep parseSetupStep(std::string_view rawValue) { return parse<SetupStep>(rawValue); }
// The step's title as the setup screen shows it ("Installing game prerequisites").
std::string title(SetupStep step);
// Every step in order; a step's position here is its step index.
const std::vector<SetupStep>& allSetupSteps();
// The position of `step` in allSetupSteps(): 0 for rosetta up to 6 for done.
int64_t stepIndex(SetupStep step);

// One progress report of a setup run.
struct SetupProgress {
    SetupStep step = SetupStep::rosetta;
    int64_t stepIndex = 0;  // position of step in allSetupSteps()
    double fraction = 0;    // of the whole setup, 0.0 to 1.0
    std::string message;    // a headline, or one line an installer passed on

    bool operator==(const SetupProgress&) const = default;
};

// Failures of the one-time setup and of the installers it runs.
class SetupError : public Error {
public:
    enum class Kind { lowDiskSpace, stepFailed, rosettaMissing, engineMissingResource };

    // "Not enough free disk space: <free> GB free, about <needed> GB needed for the engine, ..."
    static SetupError lowDiskSpace(int64_t freeGB, int64_t neededGB);
    // "Setup step '<title>' failed: <detail>"
    static SetupError stepFailed(SetupStep step, const std::string& detail);
    // A step refused for a reason a new run cannot change: "Setup step '<title>' failed: <detail>
    // <whatToDo>", where `whatToDo` says what the person can do instead. retryCanHelp() is false.
    static SetupError stepRefused(SetupStep step, const std::string& detail, const std::string& whatToDo);
    static SetupError rosettaMissing();
    // Names the support folder's Runtime folder as the other place the archive was looked for.
    static SetupError engineMissingResource(const std::string& runtimeFolder);

    Kind kind() const { return kind_; }
    // stepFailed: the failed step and the detail text.
    std::optional<SetupStep> step() const { return step_; }
    const std::string& detail() const { return detail_; }
    // lowDiskSpace: the free and the needed size in whole GB.
    int64_t freeGB() const { return freeGB_; }
    int64_t neededGB() const { return neededGB_; }
    // Whether running the setup again can end otherwise (false for stepRefused alone).
    bool retryCanHelp() const { return retryCanHelp_; }

private:
    SetupError(Kind kind, const std::string& description);

    Kind kind_;
    std::optional<SetupStep> step_;
    std::string detail_;
    int64_t freeGB_ = 0;
    int64_t neededGB_ = 0;
    bool retryCanHelp_ = true;
};

} // namespace kw

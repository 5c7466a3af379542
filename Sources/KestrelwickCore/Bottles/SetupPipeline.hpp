#pragma once

#include "Foundation/Error.hpp"
#include "Foundation/Vocabulary.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The steps of the one-time setup, in the order they run; the string id is the case name.
enum class SetupStep { rosetta, engine, bottle, steam, prereqs, graphics, done };

KW_VOCABULARY_TRAITS(SetupStep, "SetupStep", "rosetta", "engine", "bottle", "steam", "prereqs", "graphics", "done")

// Throws DecodingError for any other text.
inline SetupStep parseSetupStep(std::string_view rawValue) { return parse<SetupStep>(rawValue); }
// The step's title as the setup screen shows it ("Installing game prerequisites").
std::string title(SetupStep step);
// Every step in order; a step's position here is its step index.
const std::vector<SetupStep>& allSetupSteps();

// Failures of the one-time setup and of the installers it runs.
class SetupError : public Error {
public:
    enum class Kind { lowDiskSpace, stepFailed, rosettaMissing, engineMissingResource };

    // "Setup step '<title>' failed: <detail>"
    static SetupError stepFailed(SetupStep step, const std::string& detail);

    Kind kind() const { return kind_; }
    // stepFailed: the failed step and the detail text.
    std::optional<SetupStep> step() const { return step_; }
    const std::string& detail() const { return detail_; }

private:
    SetupError(Kind kind, const std::string& description);

    Kind kind_;
    std::optional<SetupStep> step_;
    std::string detail_;
};

// The one-time setup of the support folder, the runtime and the default bottle.
class SetupPipeline {
public:
    // Whether x86-64 Windows code can run on this host now (Rosetta 2 on an Apple-silicon Mac).
    // Blocks while the host is asked.
    static bool rosettaAvailable();
};

} // namespace kw

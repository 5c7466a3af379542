#pragma once

#include "Bottles/WineRuntimeReceipt.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/Error.hpp"
#include "Wine/WineRuntime.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kw {

// The selector's refusals; description() is the user-facing text.
class RuntimeSelectorError : public Error {
public:
    enum class Kind { unavailable, invalidBottleRuntime, bottleRuntimeConflict };

    static RuntimeSelectorError unavailable(RuntimePreference preference);
    static RuntimeSelectorError invalidBottleRuntime(const std::string& path);
    static RuntimeSelectorError bottleRuntimeConflict(RuntimePreference preference, WineRuntimeLineage boundLineage);

    Kind kind() const { return kind_; }
    RuntimePreference preference() const { return preference_; }
    WineRuntimeLineage boundLineage() const { return boundLineage_; }
    const std::string& path() const { return path_; }

    bool operator==(const RuntimeSelectorError& other) const {
        return kind_ == other.kind_ && preference_ == other.preference_ && boundLineage_ == other.boundLineage_ &&
               path_ == other.path_;
    }

private:
    RuntimeSelectorError(Kind kind, const std::string& description);

    Kind kind_;
    RuntimePreference preference_ = RuntimePreference::automatic;
    WineRuntimeLineage boundLineage_ = WineRuntimeLineage::unknown;
    std::string path_;
};

// Chooses the one runtime of a launch from its preference, the bottle's binding and the installed
// runtimes. Never substitutes one family for another and never overrides a binding: a bound
// runtime is used unchanged or refused. Blocks while a runtime's provenance is verified.
namespace RuntimeSelector {

// `bottleRuntime`: the bottle's binding (BottleManager::boundRuntime), none when unbound.
// `candidates`: the installed runtimes in order of preference (WineRuntime::allCandidates()).
// Throws RuntimeSelectorError only.
WineRuntime resolve(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                    const std::vector<WineRuntime>& candidates);

// The runtime resolve would choose, or the refusal it would throw. For callers to whom a refusal
// is an ordinary answer (the runtime facts ask for every preference, and on most machines most
// are refused): the refusal is given back, never thrown.
using Selection = std::variant<WineRuntime, RuntimeSelectorError>;
Selection select(RuntimePreference preference, const std::optional<WineRuntime>& bottleRuntime,
                 const std::vector<WineRuntime>& candidates);

} // namespace RuntimeSelector
} // namespace kw

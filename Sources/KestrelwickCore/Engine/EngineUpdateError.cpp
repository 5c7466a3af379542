/*
 * Builds the errors of the engine update code, one factory for each kind. Each factory composes
 * the full message for the user and, where there is any, also stores the raw data behind it, so
 * that a caller can react to the kind and its values without parsing text.
 */
#include "Engine/EngineUpdateError.hpp"

namespace kw {

// Sets just the kind and the message; the factories fill in the other fields that their kind uses.
EngineUpdateError::EngineUpdateError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

EngineUpdateError EngineUpdateError::invalidConfiguration(const std::string& detail) {
    EngineUpdateError error(Kind::invalidConfiguration, "Engine updates are not configured: " + detail);
    error.detail_ = detail;
    return error;
}

EngineUpdateError EngineUpdateError::invalidManifest(const std::string& detail) {
    EngineUpdateError error(Kind::invalidManifest, "The engine update manifest is invalid: " + detail);
    error.detail_ = detail;
    return error;
}

EngineUpdateError EngineUpdateError::incompatibleApp(int64_t required, int64_t current) {
    EngineUpdateError error(Kind::incompatibleApp, "This engine needs app build " + std::to_string(required) +
                                                       " or newer (installed: " + std::to_string(current) + ").");
    // The two number fields are shared between kinds: here they hold the required and the current
    // app build, in notNewer the available and the installed engine build. Read them only after
    // checking the kind.
    error.first_ = required;
    error.second_ = current;
    return error;
}

EngineUpdateError EngineUpdateError::notNewer(int64_t available, int64_t installed) {
    EngineUpdateError error(Kind::notNewer, "Engine build " + std::to_string(available) +
                                                " is not newer than installed build " + std::to_string(installed) + ".");
    error.first_ = available;
    error.second_ = installed;
    return error;
}

EngineUpdateError EngineUpdateError::bottlesRunning(const std::vector<std::string>& names) {
    std::string joined;
    // The separator goes in front of every name but the first: {"A", "B"} becomes "A, B", and a
    // single name stands alone. The list itself is kept unjoined in names_.
    for (const std::string& name : names) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    EngineUpdateError error(Kind::bottlesRunning,
                            "Quit running games and launchers before installing the engine update (" + joined + ").");
    error.names_ = names;
    return error;
}

EngineUpdateError EngineUpdateError::archiveInvalid(const std::string& detail) {
    EngineUpdateError error(Kind::archiveInvalid, "The downloaded engine archive is invalid: " + detail);
    error.detail_ = detail;
    return error;
}

EngineUpdateError EngineUpdateError::healthCheckFailed(const std::string& detail) {
    EngineUpdateError error(Kind::healthCheckFailed,
                            "The new engine failed its health check and was rolled back: " + detail);
    error.detail_ = detail;
    return error;
}

EngineUpdateError EngineUpdateError::transactionFailed(const std::string& detail) {
    EngineUpdateError error(Kind::transactionFailed, "The engine update could not be completed: " + detail);
    error.detail_ = detail;
    return error;
}

// This kind and the two below have a fixed message and set no further fields.
EngineUpdateError EngineUpdateError::invalidSignature() {
    return EngineUpdateError(Kind::invalidSignature, "The engine update signature is invalid. Nothing was installed.");
}

EngineUpdateError EngineUpdateError::updateInProgress() {
    return EngineUpdateError(Kind::updateInProgress, "Another engine update is already in progress.");
}

EngineUpdateError EngineUpdateError::noRollbackAvailable() {
    return EngineUpdateError(Kind::noRollbackAvailable, "There is no previous engine available to restore.");
}

} // namespace kw

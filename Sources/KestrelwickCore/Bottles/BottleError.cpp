/*
 * Builds the exceptions that the bottle code throws, each with a finished sentence for the user. A
 * static factory composes that sentence from its arguments, passes it with the kind to the private
 * constructor, then copies the arguments into the matching fields. The sentence is fixed at
 * construction, so a field set afterwards does not alter it. Fields that a factory leaves alone
 * stay empty, so callers choose what to read by kind().
 */
#include "Bottles/BottleError.hpp"

namespace kw {

BottleError::BottleError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

BottleError BottleError::invalidName(const std::string& name) {
    BottleError error(Kind::invalidName, "Invalid bottle name '" + name +
                                             "': must be a single non-empty path component (no '/', not '.' or '..').");
    error.name_ = name;
    return error;
}

// BottleManager::create passes either a timeout sentence or wineboot's exit code with a log tail,
// so the text can span several lines.
BottleError BottleError::initializationFailed(const std::string& name, const std::string& detail) {
    BottleError error(Kind::initializationFailed, "Failed to initialize bottle '" + name + "': " + detail);
    error.name_ = name;
    error.detail_ = detail;
    return error;
}

// Migration also throws this for a folder that lacks drive_c or system.reg, since it asks
// Bottle::exists().
BottleError BottleError::notFound(const std::string& name) {
    BottleError error(Kind::notFound, "Bottle '" + name + "' does not exist.");
    error.name_ = name;
    return error;
}

BottleError BottleError::unsafeDeletePath(const std::string& path) {
    BottleError error(Kind::unsafeDeletePath,
                      "Refusing to delete '" + path + "' \u2014 not inside the Bottles directory.");
    error.path_ = path;
    return error;
}

// The path is not always the wine binary: migrateRuntime passes the expected wineserver path when
// the runtime has none.
BottleError BottleError::runtimeNotExecutable(const std::string& path) {
    BottleError error(Kind::runtimeNotExecutable,
                      "Refusing to bind a bottle to a missing or non-executable Wine runtime: " + path + ".");
    error.path_ = path;
    return error;
}

// Here path is the binding file, kestrelwick.json, whereas staleRuntimeBinding carries the wine
// executable recorded in it.
BottleError BottleError::invalidRuntimeMetadata(const std::string& name, const std::string& path) {
    BottleError error(Kind::invalidRuntimeMetadata,
                      "Bottle '" + name + "' has an unreadable runtime binding at " + path +
                          ". Halvorn will not guess or overwrite it; migrate or repair the bottle explicitly.");
    error.name_ = name;
    error.path_ = path;
    return error;
}

// Both paths are plain strings, so swapping them compiles but reverses the message: the recorded
// one comes first.
BottleError BottleError::runtimeAlreadyBound(const std::string& name, const std::string& existing,
                                             const std::string& requested) {
    BottleError error(Kind::runtimeAlreadyBound,
                      "Bottle '" + name + "' is already bound to " + existing + ", not " + requested +
                          ". Halvorn will not switch Wine underneath an existing prefix; clone or migrate the "
                          "bottle explicitly.");
    error.name_ = name;
    error.existing_ = existing;
    error.requested_ = requested;
    return error;
}

// Migration can throw this after staging its new binding; the old one is then still in place.
BottleError BottleError::runtimeMigrationRequiresIdleBottle(const std::string& name) {
    BottleError error(Kind::runtimeMigrationRequiresIdleBottle,
                      "Bottle '" + name +
                          "' is still running Windows processes. Quit Steam, games and launchers before migrating "
                          "its Wine runtime.");
    error.name_ = name;
    return error;
}

BottleError BottleError::staleRuntimeBinding(const std::string& name, const std::string& path) {
    BottleError error(Kind::staleRuntimeBinding,
                      "Bottle '" + name + "' is bound to a Wine runtime that is no longer executable: " + path +
                          ". Halvorn will not substitute another runtime; migrate or repair the bottle explicitly.");
    error.name_ = name;
    error.path_ = path;
    return error;
}

// Thrown by delete_ before it stops the wineserver or removes anything.
BottleError BottleError::bottleInUse(const std::string& name) {
    BottleError error(Kind::bottleInUse, "Bottle '" + name +
                                             "' is still running Windows processes. Quit Steam, games and launchers "
                                             "before deleting it.");
    error.name_ = name;
    return error;
}

} // namespace kw

/*
 * Builds the errors with which a custom command is refused or stopped. Each static factory pairs a
 * kind with its inputs, kept as strings in parameter order, and with a finished sentence that the
 * constructor hands to the Error base. Code compares kind and values, people read the sentence;
 * rewording a sentence therefore changes no comparison, while reordering the values does. The
 * factories check nothing and return the error by value for the caller to throw.
 */
#include "ManagedSessions/CustomCommandError.hpp"

#include <utility>

namespace kw {

using K = CustomCommandError::Kind;

// The factories return a braced list, which the language turns into this call; marking the
// constructor explicit would break those returns. It is private, so outside code cannot pair a
// kind with values that do not fit it.
CustomCommandError::CustomCommandError(Kind kind, std::vector<std::string> values, const std::string& description)
    : Error(description), kind_(kind), values_(std::move(values)) {}

CustomCommandError CustomCommandError::invalidBottleName(const std::string& name) {
    return {K::invalidBottleName, {name}, "Invalid bottle name '" + name + "'."};
}

CustomCommandError CustomCommandError::bottleNotFound(const std::string& name) {
    return {K::bottleNotFound, {name}, "Bottle '" + name + "' is not initialized."};
}

CustomCommandError CustomCommandError::runtimeUnavailable(const std::string& path) {
    return {K::runtimeUnavailable, {path}, "The selected Wine runtime is not executable at " + path + "."};
}

CustomCommandError CustomCommandError::runtimeBindingUnavailable(const std::string& bottleName,
                                                                 const std::string& metadataPath) {
    return {K::runtimeBindingUnavailable, {bottleName, metadataPath},
            "Bottle '" + bottleName + "' has no valid recorded Wine runtime at " + metadataPath +
                ". Halvorn refused to guess a runtime for this custom command."};
}

CustomCommandError CustomCommandError::runtimeBindingMismatch(const std::string& bottleName, const std::string& expected,
                                                              const std::string& actual) {
    // Expected comes before actual, in the values and in the sentence. All three are strings, so
    // the compiler would not notice a swap, and the user would read the two runtimes the wrong way
    // round.
    return {K::runtimeBindingMismatch, {bottleName, expected, actual},
            "Bottle '" + bottleName + "' is bound to " + expected + ", but this custom command requested " + actual +
                ". Clone or migrate the bottle explicitly before changing Wine runtimes."};
}

CustomCommandError CustomCommandError::recordedWineserverUnavailable(const std::string& bottleName,
                                                                     const std::string& path) {
    return {K::recordedWineserverUnavailable, {bottleName, path},
            "Bottle '" + bottleName + "' is bound to a Wine runtime whose wineserver is missing or not executable at " +
                path + ". Repair or migrate the bottle runtime before launching a custom command."};
}

CustomCommandError CustomCommandError::runtimeWineserverUnavailable(const std::string& path) {
    return {K::runtimeWineserverUnavailable, {path}, "The selected Wine runtime has no executable wineserver at " + path + "."};
}

CustomCommandError CustomCommandError::wineserverBindingMismatch(const std::string& bottleName,
                                                                 const std::string& expected, const std::string& actual) {
    return {K::wineserverBindingMismatch, {bottleName, expected, actual},
            "Bottle '" + bottleName + "' is bound to wineserver " + expected + ", but this custom command requested " +
                actual + ". Halvorn refused to combine Wine components from different runtimes."};
}

CustomCommandError CustomCommandError::runtimeBindingChanged(const std::string& bottleName,
                                                             const std::string& expectedWine,
                                                             const std::string& actualWine,
                                                             const std::string& expectedWineserver,
                                                             const std::string& actualWineserver) {
    // The bottle, then expected and found for Wine, then the same pair for wineserver. Both pairs
    // are given even if one of them still matches. The closing words are true only when this is
    // thrown before the program is spawned.
    return {K::runtimeBindingChanged,
            {bottleName, expectedWine, actualWine, expectedWineserver, actualWineserver},
            "Bottle '" + bottleName +
                "' changed its recorded runtime while the custom command was being prepared (Wine: expected " +
                expectedWine + ", found " + actualWine + "; wineserver: expected " + expectedWineserver + ", found " +
                actualWineserver + "). Nothing was launched."};
}

CustomCommandError CustomCommandError::unsafeWineD3DBaseline(const std::string& bottleName, const std::string& detail) {
    // The detail comes after the full stop and nothing follows it, so it has to be a whole
    // sentence with its own ending. The run passes the text of the exception that stopped its
    // baseline work.
    return {K::unsafeWineD3DBaseline, {bottleName, detail},
            "Bottle '" + bottleName + "' does not have a safe WineD3D rollback baseline for its recorded runtime. " + detail};
}

CustomCommandError CustomCommandError::invalidExecutable(const std::string& path, const std::string& reason) {
    // The reason stands between a colon and the added full stop, so it is a lower-case fragment
    // without an ending, such as "the file does not exist".
    return {K::invalidExecutable, {path, reason}, "Cannot run '" + path + "': " + reason + "."};
}

CustomCommandError CustomCommandError::invalidArgument(int index) {
    // Index 0 is stored as "0" but shown as "Argument 1", so the number in the sentence must not
    // be used as an index.
    return {K::invalidArgument, {std::to_string(index)}, "Argument " + std::to_string(index + 1) + " contains a null byte."};
}

CustomCommandError CustomCommandError::invalidEnvironmentKey(const std::string& name) {
    return {K::invalidEnvironmentKey, {name}, "Environment variable name '" + name + "' is invalid."};
}

CustomCommandError CustomCommandError::invalidEnvironmentValue(const std::string& name) {
    return {K::invalidEnvironmentValue, {name}, "Environment variable '" + name + "' contains a null byte."};
}

CustomCommandError CustomCommandError::protectedEnvironmentKey(const std::string& name) {
    return {K::protectedEnvironmentKey, {name},
            "Environment variable '" + name + "' is managed by Halvorn and cannot be overridden."};
}

CustomCommandError CustomCommandError::invalidGraphicsStack(const std::string& stackID) {
    // The run also gives this when a routing plan was made for a different stack than the
    // command's; the ID is then the command's stack, not the plan's.
    return {K::invalidGraphicsStack, {stackID}, "Graphics stack '" + stackID + "' is not available to custom game commands."};
}

CustomCommandError CustomCommandError::commandLineTooLong(std::size_t length) {
    // The limit is fixed text and is not compared with the length here; the caller decides what is
    // too long.
    return {K::commandLineTooLong, {std::to_string(length)},
            "The command line would be " + std::to_string(length) +
                " characters long once quoted, and Windows starts programs with at most 32,766. Shorten the arguments "
                "or move the program to a shorter path."};
}

} // namespace kw
